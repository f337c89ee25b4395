// What a BulkArgs holds: the fast reader's document of one large call.
#pragma once

#include <simdjson.h>

#include <memory>

#include "appshell/bulk_args.h"

namespace appshell {

struct BulkArgsData {
  std::shared_ptr<simdjson::dom::parser> parser;  // owns the document `args` lies in
  simdjson::dom::element args;
};

}  // namespace appshell
