// A small JSON object writer for the service tool's --json output: members in the order written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string JsonQuoted(const std::string& Text) {
    std::string out = "\"";
    for (unsigned char c : Text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

class tJsonObject {
  public:
    tJsonObject& Raw(const std::string& Name, const std::string& Json) {
        Members.push_back(JsonQuoted(Name) + ": " + Json);
        return *this;
    }
    tJsonObject& Text(const std::string& Name, const std::string& Value) { return Raw(Name, JsonQuoted(Value)); }
    tJsonObject& Number(const std::string& Name, double Value) {
        char text[32];
        if (Value == double(int64_t(Value)))
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(Value));
        else
            std::snprintf(text, sizeof text, "%g", Value);
        return Raw(Name, text);
    }
    tJsonObject& Bool(const std::string& Name, bool Value) { return Raw(Name, Value ? "true" : "false"); }
    tJsonObject& Object(const std::string& Name, const tJsonObject& Value) { return Raw(Name, Value.Str()); }
    tJsonObject& Texts(const std::string& Name, const std::vector<std::string>& Values) {
        std::string json = "[";
        for (size_t i = 0; i < Values.size(); ++i) json += (i ? ", " : "") + JsonQuoted(Values[i]);
        return Raw(Name, json + "]");
    }
    std::string Str() const {
        std::string json = "{";
        for (size_t i = 0; i < Members.size(); ++i) json += (i ? ", " : "") + Members[i];
        return json + "}";
    }

  private:
    std::vector<std::string> Members;
};
