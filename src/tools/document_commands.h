#pragma once
// The document command of the page: save_document(path, content) saves an
// answer as text, PDF or DOCX by the path's ending.
namespace ombr {

class Dispatcher;

// Registers the synchronous command save_document: arguments "path" then
// "content" (texts); replies null, or fails with the writer's "Error..." text.
// No allowed-folder check: the path is the user's own choice in a save dialog.
void register_document_commands(Dispatcher& d);

}  // namespace ombr
