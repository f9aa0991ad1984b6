#include "json_text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace signup {

namespace {

using Json = nlohmann::ordered_json;

void appendDouble(QByteArray &out, double value)
{
    // JSON has no literal for NaN or infinity and the parser refuses numbers that overflow, so
    // every value here is finite and the shortest form fits easily.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    Q_ASSERT(error == std::errc());
    const QByteArrayView text(buffer, end - buffer);
    out += text;
    if (!text.contains('.') && !text.contains('e'))
        out += ".0";
}

template<typename Integer> void appendInteger(QByteArray &out, Integer value)
{
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end - buffer);
}

void appendString(QByteArray &out, const std::string &text)
{
    out.append(text.data(), qsizetype(text.size()));
}

// Writes a value that holds no other value.
void appendScalar(QByteArray &out, const Json &value)
{
    switch (value.type()) {
    case Json::value_t::string:
        appendString(out, value.get_ref<const Json::string_t &>());
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        appendInteger(out, value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned: {
        // Non-negative integers come as unsigned; above int64's range they are doubles.
        const auto number = value.get<std::uint64_t>();
        if (number <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            appendInteger(out, number);
        else
            appendDouble(out, double(number));
        break;
    }
    case Json::value_t::number_float:
        appendDouble(out, value.get<double>());
        break;
    case Json::value_t::null:
    // Parsing JSON text never yields the others; containers are opened by the caller.
    case Json::value_t::discarded:
    case Json::value_t::binary:
    case Json::value_t::object:
    case Json::value_t::array:
        out += "null";
        break;
    }
}

// A container being written and the index of its next element.
struct Frame
{
    const Json *container;
    std::size_t next;
};

} // namespace

QByteArray jsonText(const Json &value)
{
    QByteArray out;
    std::vector<Frame> stack;

    // Opens a container (pushing it) or writes a scalar.
    const auto begin = [&](const Json &item) {
        if (item.is_object()) {
            out += '{';
            stack.push_back({ &item, 0 });
        } else if (item.is_array()) {
            out += '[';
            stack.push_back({ &item, 0 });
        } else {
            appendScalar(out, item);
        }
    };

    begin(value);
    while (!stack.empty()) {
        Frame &top = stack.back();
        const Json &container = *top.container;
        const std::size_t index = top.next++;
        if (index == container.size()) {
            out += container.is_object() ? '}' : ']';
            stack.pop_back();
            continue;
        }
        if (index > 0)
            out += ", ";
        if (container.is_object()) {
            const auto &member = *(container.get_ref<const Json::object_t &>().begin() + index);
            appendString(out, member.first);
            out += ": ";
            begin(member.second); // may grow the stack: `top` is not used after this
        } else {
            begin(container.get_ref<const Json::array_t &>()[index]);
        }
    }
    return out;
}

} // namespace signup
