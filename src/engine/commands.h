#pragma once
// The engine's commands: send_message (async), get_models (async) and
// get_builtin_schemas (sync).
namespace ombr {

class Dispatcher;

void register_engine_commands(Dispatcher& dispatcher);

}  // namespace ombr
