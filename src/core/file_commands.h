#pragma once
// The commands that stand alone: file text, image data URLs, the allowed
// folders, the model host and the conversation.
#include <cstddef>
#include <string>
#include <string_view>

namespace ombr {

class Dispatcher;

// read_file_text refuses files larger than this: the page asks for settings
// and profile files, and a huge file must not take the app's memory.
inline constexpr size_t kReadFileTextLimit = size_t{64} << 20;

// Image files larger than this are refused (read_image_data_url) or left out of
// a message (send_message) before they are read: a picture for a model is far
// smaller, and its base64 form takes a third more again.
inline constexpr size_t kImageFileLimit = size_t{32} << 20;

// Registers read_file_text, write_file_text, read_image_data_url,
// get_allowed_dirs, add_allowed_dir, remove_allowed_dir, set_allowed_dirs,
// set_ollama_host and reset_conversation.
void register_file_commands(Dispatcher& d);

// The MIME type read_image_data_url gives a file by its name's extension
// (lower-cased): jpeg, webp, gif, bmp, else png.
std::string image_mime_type(std::string_view path);

// "data:{mime};base64,{standard base64 with padding}"
std::string data_url(std::string_view mime, std::string_view bytes);

}  // namespace ombr
