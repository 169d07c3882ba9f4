// A small JSON object writer for the service tool's --json output: members in the order written.
// Every result the tool prints, an error or a usage error too, begins with the command it answers
// and whether it succeeded (JsonResult), so that a script reading several results tells them apart.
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
    tJsonObject& Text(const std::string& Name, const std::string& Value) {
        return Raw(Name, JsonQuoted(Value));
    }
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
    // The members of Other, after those written so far.
    tJsonObject& Append(const tJsonObject& Other) {
        Members.insert(Members.end(), Other.Members.begin(), Other.Members.end());
        return *this;
    }
    bool Empty() const { return Members.empty(); }
    std::string Str() const {
        std::string json = "{";
        for (size_t i = 0; i < Members.size(); ++i) json += (i ? ", " : "") + Members[i];
        return json + "}";
    }

  private:
    std::vector<std::string> Members;
};

// The head of every result: {"command": ..., "ok": ...}. Command is empty when none was recognised.
inline tJsonObject JsonResult(const std::string& Command, bool Ok) {
    tJsonObject result;
    result.Text("command", Command).Bool("ok", Ok);
    return result;
}

// A date and time as the instrument's texts give it, "DD/MM/YYYY HH:MM:SS", in ISO 8601
// ("YYYY-MM-DDTHH:MM:SS", local time as the instrument keeps it); empty when it is no such text.
inline std::string JsonDateTime(const std::string& DayFirst) {
    if (DayFirst.size() != 19 || DayFirst[2] != '/' || DayFirst[5] != '/' || DayFirst[10] != ' ') return "";
    return DayFirst.substr(6, 4) + "-" + DayFirst.substr(3, 2) + "-" + DayFirst.substr(0, 2) + "T" +
           DayFirst.substr(11, 8);
}
