#pragma once

#include <string>
#include <string_view>

namespace zq {

// The MD5 digest (RFC 1321) of the bytes, as 32 lower-case hexadecimal digits.
std::string Md5(std::string_view text);

}  // namespace zq
