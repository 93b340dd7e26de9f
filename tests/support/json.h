// A small JSON reader for tests: dumps and trace lines.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace json {

struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Value> array;
    std::map<std::string, Value> object;

    bool is_null() const { return type == Type::Null; }
    // Member access; a missing member is a null value.
    const Value& operator[](const std::string& key) const;
    const Value& operator[](std::size_t i) const { return array.at(i); }
    long as_int() const { return static_cast<long>(number); }
    const std::string& str() const { return string; }
    bool has(const std::string& key) const { return object.count(key) != 0; }
};

std::optional<Value> parse(const std::string& text, std::string* error = nullptr);

}  // namespace json
