#pragma once
// The OpenAPI service commands (register, remove, list, replace the registered
// services; report the tools of documents) and the OAuth 2.0 sign-in command.
namespace ombr {

class Dispatcher;

void register_openapi_commands(Dispatcher& d);

}  // namespace ombr
