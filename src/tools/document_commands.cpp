/*
 * Hands the command's two text arguments to route_save_document. TRY and TRY_STATUS return at the
 * first failure, so nothing is written unless both arguments were read.
 */
#include "tools/document_commands.h"

#include "core/dispatcher.h"
#include "tools/documents.h"

namespace ombr {
namespace {

Result<std::string> save_document(const json::Value& args, App&) {
  auto path = TRY(arg<std::string>(args, "path", "save_document"));
  auto content = TRY(arg<std::string>(args, "content", "save_document"));
  TRY_STATUS(route_save_document(path, content));
  return std::string("null");
}

}  // namespace

void register_document_commands(Dispatcher& d) {
  d.add("save_document", CommandKind::Sync, save_document);
}

}  // namespace ombr
