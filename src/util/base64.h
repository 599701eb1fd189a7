#pragma once
// RFC 4648 base64: the standard alphabet with "=" padding (e-mail bodies, basic
// authorization, images for the model), or the URL-safe one without padding
// (raw messages for mail services, PKCE values).
#include <string>
#include <string_view>

namespace ombr {

std::string base64_standard(std::string_view bytes);
std::string base64url_unpadded(std::string_view bytes);

}  // namespace ombr
