#pragma once
// The structural pass over an update feed: a SAX handler for nlohmann/json's strict parser that
// refuses anything outside the feed's limits before a document is allocated.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "updates/feed.h"

namespace zel::updates {

class Guard final : public nlohmann::json_sax<nlohmann::json> {
public:
    // True when body is one JSON value (then only whitespace) that keeps every limit.
    static bool accepts(std::string_view body) noexcept;

    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; } // only ever negative
    bool number_unsigned(number_unsigned_t) override { return countElement(); }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool string(string_t& value) override { return acceptableText(value) && countElement(); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Kind::object); }
    bool key(string_t& value) override;
    bool end_object() override { return close(Kind::object); }
    bool start_array(std::size_t) override { return open(Kind::array); }
    bool end_array() override { return close(Kind::array); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Kind {
        object,
        array
    };
    struct Container {
        Kind kind = Kind::object;
        std::size_t count = 0;
        std::vector<std::string> keys; // objects only; at most maxObjectMembers
    };

    static bool acceptableText(std::string_view text) noexcept;
    bool countElement();
    bool open(Kind kind);
    bool close(Kind kind);

    std::array<Container, maxOpenContainers> stack_;
    std::size_t depth_ = 0;
};

} // namespace zel::updates
