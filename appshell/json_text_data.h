// What a JsonText holds: the fast reader's document of one large call.
#pragma once

#include <simdjson.h>

#include <memory>

#include "appshell/json_text.h"

namespace appshell {

struct JsonTextData {
  std::shared_ptr<simdjson::dom::parser> parser;  // owns the document `args` lies in
  simdjson::dom::element args;
};

}  // namespace appshell
