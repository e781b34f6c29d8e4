#include "updates/guard.h"

#include <algorithm>

namespace zel::updates {

bool Guard::accepts(std::string_view body) noexcept
{
    try {
        Guard guard;
        // strict: the value must be followed by nothing but whitespace; comments are errors.
        const bool parsed =
            nlohmann::json::sax_parse(body.begin(), body.end(), &guard, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
        return parsed && guard.depth_ == 0;
    } catch (...) {
        return false;
    }
}

bool Guard::acceptableText(std::string_view text) noexcept
{
    return text.size() <= maxStringBytes && text.find('\0') == std::string_view::npos;
}

bool Guard::countElement()
{
    // Scalars and containers inside an array are its elements; inside an object the key has
    // already been counted as the member.
    if (depth_ == 0) {
        return true;
    }
    Container& top = stack_[depth_ - 1];
    if (top.kind != Kind::array) {
        return true;
    }
    return ++top.count <= maxArrayElements;
}

bool Guard::open(Kind kind)
{
    if (!countElement() || depth_ == maxOpenContainers) {
        return false;
    }
    Container& entry = stack_[depth_++];
    entry.kind = kind;
    entry.count = 0;
    entry.keys.clear();
    return true;
}

bool Guard::key(string_t& value)
{
    if (depth_ == 0 || !acceptableText(value)) {
        return false;
    }
    Container& top = stack_[depth_ - 1];
    if (top.kind != Kind::object || ++top.count > maxObjectMembers) {
        return false;
    }
    if (std::find(top.keys.begin(), top.keys.end(), value) != top.keys.end()) {
        return false; // the document would silently keep only one of the two values
    }
    top.keys.push_back(value);
    return true;
}

bool Guard::close(Kind kind)
{
    if (depth_ == 0 || stack_[depth_ - 1].kind != kind) {
        return false;
    }
    --depth_;
    return true;
}

} // namespace zel::updates
