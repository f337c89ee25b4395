// The global script interface: command calls and events for the page.
// Injected at document start into the top frame of every page; the call key
// lives only in this closure, so scripts of other frames cannot call.
//
// Everything used at call time is taken here, before any page script runs,
// and called through Reflect.apply: a page that later replaces a built-in
// (Function.prototype.call, Promise.prototype.then, JSON, Map or String
// methods, typed-array getters...) never has its code run inside a call.
// Promises are awaited, not chained with then(): await neither looks up
// then() nor the species constructor, and the promises awaited here carry
// their own constructor property so that no getter on the prototype runs.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VESKO_SHELL_INTERNALS__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers['@@CHANNEL@@'];
  if (!channel) return;

  var KEY = '@@CALL_KEY@@';
  var loc = window.location;  // unforgeable: always this document's own
  var apply = Reflect.apply;
  var postMessage = channel.postMessage;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = Promise;
  var freeze = Object.freeze;
  var define = Object.defineProperty;
  var getPrototypeOf = Object.getPrototypeOf;
  var getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  var isView = ArrayBuffer.isView;
  var Uint8ArrayCtor = Uint8Array;
  var fromCharCode = String.fromCharCode;
  var btoa = window.btoa;
  var setTimeoutFn = window.setTimeout;
  var StringCtor = String;
  var TypeErrorCtor = TypeError;
  var MapCtor = Map;
  var mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  var mapForEach = Map.prototype.forEach;

  function getter(proto, name) { return getOwnPropertyDescriptor(proto, name).get; }
  var TypedArrayProto = getPrototypeOf(Uint8Array.prototype);
  var typedArrayTag = getter(TypedArrayProto, Symbol.toStringTag);
  var typedArrayBuffer = getter(TypedArrayProto, 'buffer');
  var typedArrayOffset = getter(TypedArrayProto, 'byteOffset');
  var typedArrayBytes = getter(TypedArrayProto, 'byteLength');
  var dataViewBuffer = getter(DataView.prototype, 'buffer');
  var dataViewOffset = getter(DataView.prototype, 'byteOffset');
  var dataViewBytes = getter(DataView.prototype, 'byteLength');
  var bufferBytes = getter(ArrayBuffer.prototype, 'byteLength');

  // One-character texts for every byte value, for the base64 input.
  var latin1 = [];
  for (var b = 0; b < 256; b++) define(latin1, b, { value: fromCharCode(b) });

  // Awaiting `p` reads p.constructor; an own property keeps that read away
  // from Promise.prototype.
  function own(p) {
    define(p, 'constructor', { value: PromiseCtor });
    return p;
  }

  function unsendable(key, value) {
    var t = typeof value;
    if (t === 'function' || t === 'symbol' || t === 'bigint') {
      throw new TypeErrorCtor('a ' + t + ' cannot be sent to the shell');
    }
    return value;
  }

  // Byte length of an ArrayBuffer, or -1 for anything else.
  function arrayBufferLength(value) {
    if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return -1;
    try {
      return apply(bufferBytes, value, []);
    } catch (e) {
      return -1;
    }
  }

  // The bytes an ArrayBuffer or a view (typed array or DataView) covers.
  function bytesOf(args, length) {
    if (length >= 0) return new Uint8ArrayCtor(args, 0, length);
    if (apply(typedArrayTag, args, []) !== undefined) {
      return new Uint8ArrayCtor(apply(typedArrayBuffer, args, []), apply(typedArrayOffset, args, []),
                                apply(typedArrayBytes, args, []));
    }
    return new Uint8ArrayCtor(apply(dataViewBuffer, args, []), apply(dataViewOffset, args, []),
                              apply(dataViewBytes, args, []));
  }

  function base64(bytes) {
    var count = apply(typedArrayBytes, bytes, []);
    var out = '';
    // Whole groups of three bytes per slice, so the slices' texts join up.
    for (var start = 0; start < count; start += 0x6000) {
      var end = start + 0x6000 < count ? start + 0x6000 : count;
      var text = '';
      for (var i = start; i < end; i++) text += latin1[bytes[i]];
      out += apply(btoa, window, [text]);
    }
    return out;
  }

  function errorText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    return StringCtor(e);
  }

  // The message for one call; throws what makes the arguments unsendable.
  function message(name, args) {
    var head = '{"key":' + stringify(KEY) + ',"origin":' + stringify(StringCtor(loc.origin)) +
      ',"cmd":' + stringify(name);
    var length = arrayBufferLength(args);
    if (length >= 0 || isView(args)) return head + ',"bytes":' + stringify(base64(bytesOf(args, length))) + '}';
    var text = args === undefined ? '{}' : stringify(args, unsendable);
    if (text === undefined) text = 'null';
    return head + ',"args":' + text + '}';
  }

  async function invoke(name, args) {
    if (typeof name !== 'string' || name === '') throw 'invalid command name';
    var text;
    try {
      text = message(name, args);
    } catch (e) {
      throw 'invalid args for command ' + name + ': ' + errorText(e);
    }
    var reply;
    try {
      reply = await own(apply(postMessage, channel, [text]));
    } catch (e) {
      throw errorText(e);
    }
    try {
      return typeof reply === 'string' ? parse(reply) : reply;
    } catch (e) {
      throw errorText(e);
    }
  }

  // Arguments of the event commands: no prototype, so nothing inherited
  // (a toJSON, say) takes part in sending them.
  function fields(a, b, c, d, e, f) {
    var out = { __proto__: null };
    out[a] = b;
    out[c] = d;
    if (e !== undefined) out[e] = f;
    return out;
  }

  var listeners = new MapCtor();  // id -> {event, handler}
  var nextId = 1;

  async function unlisten(event, id) {
    apply(mapDelete, listeners, [id]);
    try {
      await own(invoke('event.unlisten', fields('event', event, 'eventId', id)));
    } catch (e) {
      // the listener is gone here either way
    }
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'an event handler must be a function';
    var id = nextId++;
    apply(mapSet, listeners, [id, fields('event', event, 'handler', handler)]);
    try {
      await own(invoke('event.listen', fields('event', event, 'handler', id)));
    } catch (e) {
      apply(mapDelete, listeners, [id]);
      throw e;
    }
    return function () { return unlisten(event, id); };
  }

  async function emit(event, payload) {
    await own(invoke('event.emit', fields('event', event, 'payload', payload)));
  }

  async function emitTo(target, event, payload) {
    await own(invoke('event.emit_to', fields('target', target, 'event', event, 'payload', payload)));
  }

  function deliver(event, payload) {
    var due = new MapCtor();  // id -> handler, in the order they listened
    apply(mapForEach, listeners, [function (entry, id) {
      if (entry.event === event) apply(mapSet, due, [id, entry.handler]);
    }]);
    apply(mapForEach, due, [function (handler, id) {
      if (apply(mapGet, listeners, [id]) === undefined) return;
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (e) {
        // A failing handler must not stop the others; report it the usual way.
        apply(setTimeoutFn, window, [function () { throw e; }, 0]);
      }
    }]);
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
