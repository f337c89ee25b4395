// The global script interface: command calls and events for the page.
// Injected at document start into the top frame of every page; the call key
// lives only in this closure, so scripts of other frames cannot call.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VESKO_SHELL_INTERNALS__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers['@@CHANNEL@@'];
  if (!channel) return;

  // Captured now, before any page script can replace them.
  var KEY = '@@CALL_KEY@@';
  var loc = window.location;  // unforgeable: always this document's own
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = Promise;
  var reject = Promise.reject.bind(Promise);
  var then = Promise.prototype.then;
  var freeze = Object.freeze;
  var define = Object.defineProperty;
  var isView = ArrayBuffer.isView;
  var ArrayBufferCtor = ArrayBuffer;
  var Uint8ArrayCtor = Uint8Array;
  var fromCharCode = String.fromCharCode;
  var btoa = window.btoa.bind(window);
  var MapCtor = Map;
  var mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  var mapForEach = Map.prototype.forEach;
  var setTimeoutFn = window.setTimeout.bind(window);
  var call = Function.prototype.call;
  var StringCtor = String;

  function unsendable(key, value) {
    var t = typeof value;
    if (t === 'function' || t === 'symbol' || t === 'bigint') {
      throw new TypeError('a ' + t + ' cannot be sent to the shell');
    }
    return value;
  }

  function base64(bytes) {
    var out = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      out += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(out);
  }

  function errorText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    return StringCtor(e);
  }

  function invoke(name, args) {
    if (typeof name !== 'string' || name === '') return reject('invalid command name');
    var message;
    try {
      var head = '{"key":' + stringify(KEY) + ',"origin":' + stringify(StringCtor(loc.origin)) +
        ',"cmd":' + stringify(name);
      if (args instanceof ArrayBufferCtor || isView(args)) {
        var bytes = args instanceof ArrayBufferCtor
          ? new Uint8ArrayCtor(args)
          : new Uint8ArrayCtor(args.buffer, args.byteOffset, args.byteLength);
        message = head + ',"bytes":' + stringify(base64(bytes)) + '}';
      } else {
        var text = args === undefined ? '{}' : stringify(args, unsendable);
        if (text === undefined) text = 'null';
        message = head + ',"args":' + text + '}';
      }
    } catch (e) {
      return reject('invalid args for command ' + name + ': ' + errorText(e));
    }
    var sent;
    try {
      sent = post(message);
    } catch (e) {
      return reject(errorText(e));
    }
    return new PromiseCtor(function (resolve, fail) {
      call.call(then, sent, function (reply) {
        try {
          resolve(typeof reply === 'string' ? parse(reply) : reply);
        } catch (e) {
          fail(errorText(e));
        }
      }, function (e) {
        fail(errorText(e));
      });
    });
  }

  var listeners = new MapCtor();  // id -> {event, handler}
  var nextId = 1;

  function unlisten(event, id) {
    call.call(mapDelete, listeners, id);
    return call.call(then, invoke('event.unlisten', { event: event, eventId: id }), function () {}, function () {});
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return reject('an event handler must be a function');
    var id = nextId++;
    call.call(mapSet, listeners, id, { event: event, handler: handler });
    return call.call(then, invoke('event.listen', { event: event, handler: id }), function () {
      return function () { return unlisten(event, id); };
    }, function (e) {
      call.call(mapDelete, listeners, id);
      throw e;
    });
  }

  function emit(event, payload) {
    return call.call(then, invoke('event.emit', { event: event, payload: payload }), function () {});
  }

  function emitTo(target, event, payload) {
    return call.call(then, invoke('event.emit_to', { target: target, event: event, payload: payload }), function () {});
  }

  function deliver(event, payload) {
    var due = [];
    call.call(mapForEach, listeners, function (entry, id) {
      if (entry.event === event) due.push([id, entry.handler]);
    });
    for (var i = 0; i < due.length; i++) {
      var id = due[i][0], handler = due[i][1];
      if (call.call(mapGet, listeners, id) === undefined) continue;
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (e) {
        // A failing handler must not stop the others; report it the usual way.
        setTimeoutFn(function () { throw e; }, 0);
      }
    }
  }

  var internals = freeze({ invoke: invoke, deliver: deliver });
  define(window, '__VESKO_SHELL_INTERNALS__', { value: internals, writable: false, configurable: false, enumerable: false });
  if (@@EXPOSE_GLOBAL@@) {
    var shell = freeze({
      invoke: invoke,
      event: freeze({ listen: listen, emit: emit, emitTo: emitTo }),
    });
    define(window, '__VESKO_SHELL__', { value: shell, writable: false, configurable: false, enumerable: true });
  }
})();
