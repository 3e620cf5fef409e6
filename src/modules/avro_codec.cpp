// Avro payloads: the schema is checked by Avro C, then compiled into a tree of its own that the
// reader and writer walk with a bound on depth (Avro C's own reader recurses as deep as the
// payload asks, and knows nothing of logical types).

#include <avro.h>

#include <algorithm>
#include <charconv>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "modules/schema_codecs.hpp"
#include "modules/schema_json.hpp"

namespace zq::modules {

using nlohmann::json;

namespace {

// Named Avro types compile to kRecord, kEnum and kFixed, and an "error" schema becomes a kRecord.
// The order carries no meaning: the reader and writer switch on the kind, and union branches are
// addressed by their place in the schema.
enum class Kind { kNull, kBoolean, kInt, kLong, kFloat, kDouble, kBytes, kString,
                  kRecord, kEnum, kArray, kMap, kUnion, kFixed };

// One compiled schema type. Only the members of its kind are filled: fields for a record, symbols
// for an enum, size for a fixed, items for an array or map, branches for a union. The pointers to
// other nodes own nothing, and they may form a cycle when a record refers to itself, so a walk
// over nodes needs its own bound on depth.
struct Node {
  Kind kind = Kind::kNull;
  std::string logical;  // "date", "decimal"...; empty for none
  int scale = 0;
  std::string name;  // full name of a record, enum or fixed
  struct Field {
    std::string name;
    const Node* type = nullptr;
    // Unset means that the schema gives no default, which differs from a default of null: Write
    // reports a missing field only when this is unset.
    std::optional<json> default_value;
    std::string key;  // the name as a JSON object's key, quoted, with the colon
  };
  // Kept in schema order, because the binary form holds no field names and the reader and writer
  // can only go by position.
  std::vector<Field> fields;
  std::vector<std::string> symbols;
  std::size_t size = 0;
  const Node* items = nullptr;  // array items, map values
  std::vector<const Node*> branches;
};

const std::map<std::string_view, Kind> kPrimitives = {
    {"null", Kind::kNull},   {"boolean", Kind::kBoolean}, {"int", Kind::kInt},
    {"long", Kind::kLong},   {"float", Kind::kFloat},     {"double", Kind::kDouble},
    {"bytes", Kind::kBytes}, {"string", Kind::kString}};

// ---- compiling ---------------------------------------------------------------------------------

std::string FullName(const std::string& name, const std::string& space) {
  // A dotted name is already full and ignores the namespace: "Id" in "shop" becomes "shop.Id",
  // while "crm.Id" stays as it is.
  if (name.find('.') != std::string::npos || space.empty()) return name;
  return space + "." + name;
}
std::string SpaceOf(const std::string& full) {
  auto dot = full.rfind('.');
  return dot == std::string::npos ? std::string() : full.substr(0, dot);
}

// Turns schema JSON into nodes in two passes. Collect first files the definitions found in the
// referenced schemas, then Compile builds the tree from the root and pulls in a filed definition
// when a name asks for it. A referenced type that nothing uses never becomes a node.
class Compiler {
 public:
  // Owns every node. The nodes are allocated one by one, so the raw pointers between them stay
  // valid while this vector grows and when it is moved into the codec.
  std::vector<std::unique_ptr<Node>> nodes;

  // Every named type the referenced schemas define, by full name, with the namespace it sits in.
  void Collect(const json& schema, const std::string& space, int depth = 0) {
    if (depth > kMaxValueDepth) return;
    if (schema.is_array()) {
      for (const auto& branch : schema) Collect(branch, space, depth + 1);
      return;
    }
    // A schema that is only a name defines nothing, so it ends the search here just like malformed
    // input, which is passed over without an error.
    if (!schema.is_object() || !schema.contains("type")) return;
    const auto& type = schema["type"];
    if (type.is_string()) {
      auto kind = type.get<std::string>();
      if ((kind == "record" || kind == "error" || kind == "enum" || kind == "fixed") &&
          schema.contains("name") && schema["name"].is_string()) {
        // A type without a namespace of its own takes the enclosing one. A dotted name overrides
        // both when the full name is formed on the next lines.
        std::string own = schema.contains("namespace") && schema["namespace"].is_string()
                              ? schema["namespace"].get<std::string>()
                              : space;
        std::string full = FullName(schema["name"].get<std::string>(), own);
        // emplace keeps the first definition of a full name; a later one with the same name is
        // ignored without an error.
        definitions_.emplace(full, schema);
        if (schema.contains("fields") && schema["fields"].is_array())
          for (const auto& field : schema["fields"])
            if (field.is_object() && field.contains("type"))
              Collect(field["type"], SpaceOf(full), depth + 1);
      } else if (kind == "array" && schema.contains("items")) {
        Collect(schema["items"], space, depth + 1);
      } else if (kind == "map" && schema.contains("values")) {
        Collect(schema["values"], space, depth + 1);
      }
    } else {
      Collect(type, space, depth + 1);
    }
  }

  // The node of `schema`, and into `out` the same schema with every named type it uses from
  // elsewhere written out where it is first used, so that Avro C can check it whole.
  Result<const Node*> Compile(const json& schema, const std::string& space, json& out,
                              int depth = 0) {
    // Following a name into a referenced definition also adds a level, so long chains of
    // references end here as well as deep nesting.
    if (depth > kMaxValueDepth) return Fail("schema nested too deep");
    if (schema.is_string()) {
      auto name = schema.get<std::string>();
      // Primitive names are looked up before named types, so a user type called "string" cannot
      // take the primitive's place.
      if (auto it = kPrimitives.find(name); it != kPrimitives.end()) {
        out = name;
        return Add(it->second);
      }
      // The enclosing namespace wins over the bare name: inside "shop", "Id" is tried as "shop.Id"
      // and then as "Id".
      for (const auto& full : {FullName(name, space), name}) {
        // A type that already has a node is written as its name alone, because Avro allows one
        // definition per name in a schema. This is also how a record that mentions itself ends
        // instead of expanding forever.
        if (auto it = named_.find(full); it != named_.end()) {
          out = full;
          return it->second;
        }
        if (auto it = definitions_.find(full); it != definitions_.end()) {
          // Works on a copy, so the filed definition stays unchanged. Compiling the copy registers
          // its name in named_, and the next use of the type takes the path above.
          json definition = it->second;
          definition["name"] = full;  // its namespace travels with it
          definition.erase("namespace");
          return Compile(definition, SpaceOf(full), out, depth + 1);
        }
      }
      return Fail("unknown type \"" + name + "\"");
    }
    if (schema.is_array()) {
      // Branches keep the schema's order because the payload names a branch by its index.
      Node* node = Add(Kind::kUnion);
      out = json::array();
      for (const auto& branch : schema) {
        json written;
        auto compiled = Compile(branch, space, written, depth + 1);
        if (!compiled) return compiled;
        node->branches.push_back(*compiled);
        out.push_back(std::move(written));
      }
      return node;
    }
    if (!schema.is_object() || !schema.contains("type")) return Fail("not a schema: " + schema.dump());
    const auto& type = schema["type"];
    if (!type.is_string()) {
      // {"type": {...}} or {"type": [...]}: the inner schema, with this one's logical type if any.
      json written;
      auto compiled = Compile(type, space, written, depth + 1);
      if (!compiled) return compiled;
      out = schema;
      out["type"] = std::move(written);
      return compiled;
    }
    std::string kind = type.get<std::string>();
    std::string logical = schema.contains("logicalType") && schema["logicalType"].is_string()
                              ? schema["logicalType"].get<std::string>()
                              : "";
    if (auto it = kPrimitives.find(kind); it != kPrimitives.end()) {
      Node* node = Add(it->second);
      node->logical = logical;
      if (schema.contains("scale") && schema["scale"].is_number_integer())
        node->scale = schema["scale"].get<int>();
      // The whole object is copied, so that attributes such as the logical type and precision
      // reach Avro C's check too.
      out = schema;
      return node;
    }
    if (kind == "array" || kind == "map") {
      const char* member = kind == "array" ? "items" : "values";
      if (!schema.contains(member)) return Fail(kind + " without " + member);
      Node* node = Add(kind == "array" ? Kind::kArray : Kind::kMap);
      // The copy comes first and the member is then overwritten with its expanded form; the other
      // way round, the copy would undo the expansion.
      out = schema;
      auto items = Compile(schema[member], space, out[member], depth + 1);
      if (!items) return items;
      node->items = *items;
      return node;
    }
    if (kind != "record" && kind != "error" && kind != "enum" && kind != "fixed")
      return Fail("unknown type \"" + kind + "\"");
    if (!schema.contains("name") || !schema["name"].is_string()) return Fail(kind + " without a name");
    std::string own = schema.contains("namespace") && schema["namespace"].is_string()
                          ? schema["namespace"].get<std::string>()
                          : space;
    std::string full = FullName(schema["name"].get<std::string>(), own);
    // Catches a second definition in the root schema, and also one whose name was already pulled
    // in from a referenced schema.
    if (named_.contains(full)) return Fail("\"" + full + "\" is defined twice");
    Node* node = Add(kind == "enum" ? Kind::kEnum : kind == "fixed" ? Kind::kFixed : Kind::kRecord);
    node->name = full;
    node->logical = logical;
    // Registered before the fields are compiled, so that a field of a self-referring record, such
    // as the next link of a list, finds this node. Its fields are still incomplete at that point,
    // which does no harm because only the pointer is taken.
    named_[full] = node;
    out = schema;
    if (kind == "enum") {
      if (!schema.contains("symbols") || !schema["symbols"].is_array()) return Fail("enum without symbols");
      for (const auto& symbol : schema["symbols"])
        if (symbol.is_string()) node->symbols.push_back(symbol.get<std::string>());
    } else if (kind == "fixed") {
      // is_number_unsigned refuses a negative or fractional size before it is converted to size_t.
      if (!schema.contains("size") || !schema["size"].is_number_unsigned()) return Fail("fixed without a size");
      node->size = schema["size"].get<std::size_t>();
      if (schema.contains("scale") && schema["scale"].is_number_integer())
        node->scale = schema["scale"].get<int>();
    } else {
      if (!schema.contains("fields") || !schema["fields"].is_array()) return Fail("record without fields");
      for (std::size_t i = 0; i < schema["fields"].size(); ++i) {
        const auto& field = schema["fields"][i];
        if (!field.is_object() || !field.contains("name") || !field["name"].is_string() ||
            !field.contains("type"))
          return Fail("a field of \"" + full + "\" without a name or type");
        // Field types resolve in the namespace of this record's full name, not in the one the
        // record was found in: a field of "shop.Order" looks up "Id" as "shop.Id". The expanded
        // type replaces the original inside the copied schema.
        auto compiled = Compile(field["type"], SpaceOf(full), out["fields"][i]["type"], depth + 1);
        if (!compiled) return compiled;
        Node::Field f{field["name"].get<std::string>(), *compiled, std::nullopt, ""};
        if (field.contains("default")) f.default_value = field["default"];
        // The key is quoted and escaped once here, so that Read can append it as it stands for
        // each record instead of escaping the name again for every value.
        AppendJsonString(f.key, f.name);
        f.key += ':';
        node->fields.push_back(std::move(f));
      }
    }
    return node;
  }

 private:
  Node* Add(Kind kind) {
    nodes.push_back(std::make_unique<Node>());
    nodes.back()->kind = kind;
    return nodes.back().get();
  }

  // Raw JSON of the types from referenced schemas, by full name; filled by Collect and read by
  // Compile.
  std::map<std::string, json> definitions_;
  // Types that already have a node, by full name. The pointers lead into nodes.
  std::map<std::string, const Node*> named_;
};

// ---- reading -----------------------------------------------------------------------------------

Result<std::string> FromBase64(std::string_view text) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    // Both the standard and the URL-safe alphabet are accepted, even mixed in one text. Padding is
    // not required, since the loop emits a byte as soon as eight bits are there.
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == '=') break;
    else return Fail("not base64: \"" + std::string(text.substr(0, 40)) + "\"");
    // For "QQ==" both letters are 16, so the buffer holds 16 * 64 + 16 = 1040 in 12 bits; dropping
    // the low 4 gives 65, the letter A. The 4 bits left over are discarded at the end. Older bits
    // fall off the top of the unsigned buffer without harm.
    buffer = buffer << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(buffer >> bits & 0xFF);
    }
  }
  return out;
}

// An unscaled two's-complement big-endian integer with `scale` digits after the point.
std::string DecimalText(std::string_view bytes, int scale) {
  // No bytes is zero, shown with its scale's digits as any other zero.
  bool negative = !bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x80);
  // Works on the magnitude and puts the sign back at the end. With scale 2, the bytes CF C7 are
  // negative: inverted they are 30 38, plus one 30 39, which is 12345, and the result is
  // "-123.45".
  std::vector<unsigned char> magnitude(bytes.begin(), bytes.end());
  if (negative) {  // two's complement: invert and add one
    for (auto& b : magnitude) b = static_cast<unsigned char>(~b);
    for (auto it = magnitude.rbegin(); it != magnitude.rend(); ++it)
      if (++*it != 0) break;
  }
  std::string digits;  // little-endian decimal digits by repeated division
  // Each round divides the whole big-endian number by ten and yields one digit, so the length of
  // the number is not limited by any integer type.
  while (std::any_of(magnitude.begin(), magnitude.end(), [](unsigned char b) { return b != 0; })) {
    unsigned remainder = 0;
    for (auto& b : magnitude) {
      // The remainder is at most 9, so current is at most 9 * 256 + 255 = 2559 and its tenth, 255,
      // still fits in a byte.
      unsigned current = remainder << 8 | b;
      b = static_cast<unsigned char>(current / 10);
      remainder = current % 10;
    }
    digits += static_cast<char>('0' + remainder);
  }
  // Zero leaves the loop without a digit. The padding below then goes one digit past the scale, so
  // that something stands before the point: 5 with scale 2 becomes "500" in reversed order, then
  // "005", then "0.05".
  if (digits.empty()) digits = "0";
  while (static_cast<int>(digits.size()) <= scale) digits += '0';
  std::reverse(digits.begin(), digits.end());
  if (scale > 0) digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
  return negative ? "-" + digits : digits;
}

// The decimal text's unscaled value as the shortest two's-complement big-endian bytes.
Result<std::string> DecimalBytes(std::string text, int scale) {
  // The sign is taken off first, so the rest can be checked as plain digits. "-1.5" with scale 2
  // gives the digits 150, or 96 in hex; a leading 00 keeps the sign bit clear, and negating 00 96
  // gives FF 6A.
  bool negative = !text.empty() && text[0] == '-';
  if (negative || (!text.empty() && text[0] == '+')) text.erase(0, 1);
  std::string whole = text, fraction;
  if (auto dot = text.find('.'); dot != std::string::npos) {
    whole = text.substr(0, dot);
    fraction = text.substr(dot + 1);
  }
  // Either side of the point may be empty, as in ".5" or "5.", but not both. Anything but digits
  // is refused, so a number written with an exponent fails here.
  if ((whole + fraction).empty() ||
      !std::all_of(whole.begin(), whole.end(), ::isdigit) ||
      !std::all_of(fraction.begin(), fraction.end(), ::isdigit))
    return Fail("not a decimal number: \"" + text + "\"");
  // Too many decimals are an error rather than rounded, so no digit is lost unnoticed. The check
  // also keeps the subtraction on the next line from going below zero.
  if (static_cast<int>(fraction.size()) > scale)
    return Fail("\"" + text + "\" has more than " + std::to_string(scale) + " decimals");
  fraction.append(static_cast<std::size_t>(scale) - fraction.size(), '0');
  std::vector<unsigned char> value{0};  // big-endian magnitude
  for (char d : whole + fraction) {
    unsigned carry = static_cast<unsigned>(d - '0');
    // Multiplies the number by ten and adds the digit, going from the lowest byte up. A carry that
    // leaves the top byte becomes a new byte in front.
    for (auto it = value.rbegin(); it != value.rend(); ++it) {
      unsigned current = *it * 10u + carry;
      *it = static_cast<unsigned char>(current & 0xFF);
      carry = current >> 8;
    }
    while (carry) {
      value.insert(value.begin(), static_cast<unsigned char>(carry & 0xFF));
      carry >>= 8;
    }
  }
  // A magnitude with its top bit set would read as negative, so it gets a zero byte in front
  // before any negation.
  if (value[0] & 0x80) value.insert(value.begin(), 0);
  if (negative) {
    for (auto& b : value) b = static_cast<unsigned char>(~b);
    for (auto it = value.rbegin(); it != value.rend(); ++it)
      if (++*it != 0) break;
  }
  // Drops leading bytes that only repeat the sign of the next one: -128 arrives here as FF 80 and
  // leaves as 80, while FF 6A keeps its FF, without which it would read as positive. At least one
  // byte remains, which the fixed branch of Write relies on.
  while (value.size() > 1 && ((value[0] == 0 && !(value[1] & 0x80)) ||
                              (value[0] == 0xFF && (value[1] & 0x80))))
    value.erase(value.begin());
  return std::string(value.begin(), value.end());
}

// Counts days from 1970-01-01, which is day 0.
std::string DateText(std::int64_t days) {
  std::chrono::year_month_day day{std::chrono::sys_days{std::chrono::days{days}}};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

// `units` per second: 1000 or 1,000,000.
std::string TimestampText(std::int64_t value, std::int64_t units, bool zone) {
  // C++ division rounds towards zero, so moments before 1970 are moved to the second and day
  // below. For -1 ms the part becomes 999 and the seconds -1, then the rest 86399 and the day -1:
  // "1969-12-31T23:59:59.999Z".
  std::int64_t seconds = value / units, part = value % units;
  if (part < 0) {
    part += units;
    --seconds;
  }
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%sT%02lld:%02lld:%02lld.%0*lld%s", DateText(days).c_str(),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60), units == 1000 ? 3 : 6,
                static_cast<long long>(part), zone ? "Z" : "");
  return text;
}

// Does no correction for negative values, as TimestampText does. Read calls it only after Readable
// has confirmed that the value lies within one day.
std::string TimeText(std::int64_t value, std::int64_t units) {
  std::int64_t seconds = value / units, part = value % units;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%0*lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                units == 1000 ? 3 : 6, static_cast<long long>(part));
  return text;
}

// A cursor over the payload. Each call moves past what it has read and fails instead of running
// beyond the end. The views it returns point into the payload and copy nothing, so they are valid
// only as long as the payload is.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool AtEnd() const { return at_ == bytes_.size(); }
  std::size_t Left() const { return bytes_.size() - at_; }

  // Reads seven bits per byte, lowest first, then undoes zigzag, which keeps the sign in the
  // lowest bit. The bytes AC 02 give 44 + 2 * 128 = 300, hence 150; the single byte 03 gives 1 ^
  // -1 = -2.
  Result<std::int64_t> Long() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (at_ >= bytes_.size()) return Fail("the payload ends inside a number");
      auto b = static_cast<unsigned char>(bytes_[at_++]);
      value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
    }
    return Fail("a number longer than 10 bytes");
  }
  Result<std::string_view> Take(std::size_t n) {
    // Compares with the bytes left instead of adding n to the position, since a huge n taken from
    // the payload could make that sum wrap around.
    if (n > Left()) return Fail("the payload ends " + std::to_string(n - Left()) + " bytes too soon");
    auto part = bytes_.substr(at_, n);
    at_ += n;
    return part;
  }
  Result<std::string_view> Sized() {
    auto n = Long();
    if (!n) return Fail(n.error());
    // Must come before the cast, which would turn a negative length into a huge one.
    if (*n < 0) return Fail("a negative length");
    return Take(static_cast<std::size_t>(*n));
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// The key under which a union value is wrapped. Read writes it and Write compares against it, so
// both must keep using this one function for the JSON to read back. Named types go by their full
// name, the others by their type.
std::string BranchName(const Node& node) {
  if (!node.name.empty()) return node.name;
  switch (node.kind) {
    case Kind::kNull: return "null";
    case Kind::kBoolean: return "boolean";
    case Kind::kInt: return "int";
    case Kind::kLong: return "long";
    case Kind::kFloat: return "float";
    case Kind::kDouble: return "double";
    case Kind::kBytes: return "bytes";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kMap: return "map";
    default: return "?";
  }
}

void Number(std::string& out, double value) {
  if (std::isfinite(value)) {
    // The shortest text that reads back as the same number, as JSON writes it.
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string_view written(text, static_cast<std::size_t>(end - text));
    out += written;
    // A whole number gets ".0" so that it still reads as floating point: 1 becomes "1.0". Text
    // with an exponent, such as "1e+20", is left alone.
    if (written.find_first_of(".eE") == std::string_view::npos) out += ".0";
  } else {
    // JSON has no numbers for these, so they go out as strings; Write accepts the same three texts
    // for a float or double.
    AppendJsonString(out, std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity");
  }
}

// Whether a date, time or timestamp shows as text that writes back to the same number: a time
// within a day, a date or timestamp within the years 1 to 9999. Others show as their number
// (a time of -1 ms would show as "-1:-2:-6.-878", which no writer takes back).
bool Readable(const std::string& logical, std::int64_t value) {
  constexpr std::int64_t kFirstDay = -719162, kLastDay = 2932896;  // 0001-01-01, 9999-12-31
  // Only time and timestamp types use the units; a date is compared in days directly.
  std::int64_t units = logical.ends_with("micros") ? 1000000 : 1000;
  if (logical == "date") return value >= kFirstDay && value <= kLastDay;
  if (logical.starts_with("time-")) return value >= 0 && value < 86400 * units;
  // Searched for anywhere in the name, so that the "local-timestamp-" types match too. Other
  // logical types pass as readable, and Read then prints them as plain numbers.
  if (logical.find("timestamp-") == std::string::npos) return true;
  std::int64_t day = 86400 * units;
  // Rounds down to the day: -1 ms is day -1, not day 0, while exactly -86400000 ms is also day -1
  // because nothing remains.
  std::int64_t days = value / day - (value % day < 0 ? 1 : 0);
  return days >= kFirstDay && days <= kLastDay;
}

// Appends the JSON of one value to out and moves the reader past it, calling itself for nested
// types. After a failure out holds an unfinished text, which ToJson discards. Each record,
// container and union adds a level to the depth.
Status Read(const Node& node, Reader& in, std::string& out, int depth) {
  if (depth > kMaxValueDepth)
    return Fail("the value nests deeper than " + std::to_string(kMaxValueDepth) + " levels");
  switch (node.kind) {
    case Kind::kNull: out += "null"; return {};
    case Kind::kBoolean: {
      auto b = in.Take(1);
      if (!b) return Fail(b.error());
      if ((*b)[0] != 0 && (*b)[0] != 1) return Fail("a boolean that is neither 0 nor 1");
      out += (*b)[0] ? "true" : "false";
      return {};
    }
    case Kind::kInt:
    case Kind::kLong: {
      auto v = in.Long();
      if (!v) return Fail(v.error());
      // Int and long share the same encoding, so the narrower range can only be checked once the
      // number has been read.
      if (node.kind == Kind::kInt && (*v < INT32_MIN || *v > INT32_MAX)) return Fail("an int out of range");
      if (node.logical.empty() || !Readable(node.logical, *v)) {
        char text[24];
        out.append(text, std::to_chars(text, text + sizeof text, *v).ptr);
      } else if (node.logical == "date") AppendJsonString(out, DateText(*v));
      else if (node.logical == "time-millis") AppendJsonString(out, TimeText(*v, 1000));
      else if (node.logical == "time-micros") AppendJsonString(out, TimeText(*v, 1000000));
      else if (node.logical == "timestamp-millis") AppendJsonString(out, TimestampText(*v, 1000, true));
      else if (node.logical == "timestamp-micros") AppendJsonString(out, TimestampText(*v, 1000000, true));
      else if (node.logical == "local-timestamp-millis") AppendJsonString(out, TimestampText(*v, 1000, false));
      else if (node.logical == "local-timestamp-micros") AppendJsonString(out, TimestampText(*v, 1000000, false));
      else {
        char text[24];
        out.append(text, std::to_chars(text, text + sizeof text, *v).ptr);
      }
      return {};
    }
    case Kind::kFloat: {
      auto b = in.Take(4);
      if (!b) return Fail(b.error());
      std::uint32_t bits = 0;
      // The bytes come lowest first, so they are gathered from the last to the first, which works
      // on any host byte order: 00 00 C0 3F becomes 3FC00000 in hex, or 1.5.
      for (int i = 3; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>((*b)[static_cast<std::size_t>(i)]);
      Number(out, static_cast<double>(std::bit_cast<float>(bits)));
      return {};
    }
    case Kind::kDouble: {
      auto b = in.Take(8);
      if (!b) return Fail(b.error());
      std::uint64_t bits = 0;
      for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>((*b)[static_cast<std::size_t>(i)]);
      Number(out, std::bit_cast<double>(bits));
      return {};
    }
    case Kind::kBytes:
    case Kind::kFixed: {
      // A fixed carries no length in the payload; its size comes from the schema.
      auto b = node.kind == Kind::kBytes ? in.Sized() : in.Take(node.size);
      if (!b) return Fail(b.error());
      if (node.logical == "decimal") {
        AppendJsonString(out, DecimalText(*b, node.scale));
      } else {
        out += '"';
        AppendBase64(out, *b);
        out += '"';
      }
      return {};
    }
    case Kind::kString: {
      auto s = in.Sized();
      if (!s) return Fail(s.error());
      AppendJsonString(out, *s);
      return {};
    }
    case Kind::kRecord: {
      out += '{';
      for (std::size_t i = 0; i < node.fields.size(); ++i) {
        if (i) out += ',';
        out += node.fields[i].key;
        if (auto status = Read(*node.fields[i].type, in, out, depth + 1); !status) return status;
      }
      out += '}';
      return {};
    }
    case Kind::kEnum: {
      auto v = in.Long();
      if (!v) return Fail(v.error());
      if (*v < 0 || static_cast<std::size_t>(*v) >= node.symbols.size())
        return Fail("enum index " + std::to_string(*v) + " out of range");
      AppendJsonString(out, node.symbols[static_cast<std::size_t>(*v)]);
      return {};
    }
    case Kind::kArray:
    case Kind::kMap: {
      bool map = node.kind == Kind::kMap;
      out += map ? '{' : '[';
      bool first = true;
      // Items come in blocks, each with its own count, and a count of zero ends the container. The
      // flag for the first item lives outside this loop, so commas also fall correctly between
      // blocks.
      while (true) {
        auto count = in.Long();
        if (!count) return Fail(count.error());
        if (*count == 0) break;
        if (*count < 0) {  // a block that gives its size in bytes as well
          // The smallest 64-bit value has no positive counterpart, so negating it on the next line
          // would overflow.
          if (*count == INT64_MIN) return Fail("a block count out of range");
          *count = -*count;
          // The size must be read to get past it, but its value is not used, since the items are
          // decoded one by one anyway.
          if (auto size = in.Long(); !size) return Fail(size.error());
        }
        // Every item takes at least a byte, except nulls: a count beyond the bytes left is a lie
        // unless the items are empty, and those are bounded by the same count of output bytes.
        if (*count > static_cast<std::int64_t>(in.Left()) && node.items->kind != Kind::kNull)
          return Fail("a block of " + std::to_string(*count) + " items in " +
                      std::to_string(in.Left()) + " bytes");
        // This is what limits a block of nulls, which take no payload bytes and so pass the check
        // above with any count.
        if (*count > 16 * 1024 * 1024) return Fail("a block of " + std::to_string(*count) + " items");
        for (std::int64_t i = 0; i < *count; ++i) {
          if (!first) out += ',';
          first = false;
          if (map) {
            auto key = in.Sized();
            if (!key) return Fail(key.error());
            AppendJsonString(out, *key);
            out += ':';
          }
          if (auto status = Read(*node.items, in, out, depth + 1); !status) return status;
        }
      }
      out += map ? '}' : ']';
      return {};
    }
    case Kind::kUnion: {
      auto index = in.Long();
      if (!index) return Fail(index.error());
      if (*index < 0 || static_cast<std::size_t>(*index) >= node.branches.size())
        return Fail("union branch " + std::to_string(*index) + " out of range (" +
                    std::to_string(node.branches.size()) + " branches)");
      const Node& branch = *node.branches[static_cast<std::size_t>(*index)];
      // The branch name appears only where the value alone may not tell the branch. With null and
      // string, a text is written as "abc"; with null, string and long, it is {"string":"abc"}.
      // Null is never wrapped.
      auto others = std::count_if(node.branches.begin(), node.branches.end(),
                                  [](const Node* b) { return b->kind != Kind::kNull; });
      bool named = others > 1 && branch.kind != Kind::kNull;
      if (named) {
        out += '{';
        AppendJsonString(out, BranchName(branch));
        out += ':';
      }
      if (auto status = Read(branch, in, out, depth + 1); !status) return status;
      if (named) out += '}';
      return {};
    }
  }
  return {};
}

// ---- writing -----------------------------------------------------------------------------------

void PutLong(std::string& out, std::int64_t value) {
  // The inverse of Reader::Long: zigzag moves the sign to the lowest bit, so small negative
  // numbers stay short. -2 becomes 3 and takes one byte; 150 becomes 300 and goes out as AC 02.
  auto n = (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
  while (n & ~0x7FULL) {
    out += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
}
void PutSized(std::string& out, std::string_view bytes) {
  PutLong(out, static_cast<std::int64_t>(bytes.size()));
  out += bytes;
}

std::string Where(const std::string& path) { return path.empty() ? "the value" : path; }

// Days, or units since midnight or 1970, of a date, time or timestamp text.
Result<std::int64_t> ParseTime(const std::string& text, const std::string& logical) {
  // Fields that a format does not mention stay zero. The text is matched against the form of the
  // logical type: a date, a time of day, or else a full timestamp.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  auto units = logical.ends_with("micros") ? 1000000LL : 1000LL;
  std::int64_t part = 0;
  auto fraction = [&](const char* start) {
    std::string digits;
    for (const char* p = start; *p >= '0' && *p <= '9'; ++p) digits += *p;
    std::size_t want = units == 1000 ? 3 : 6;
    // Brings the fraction to exactly 3 or 6 digits, cutting extra digits without rounding. With
    // millis, "5" becomes "500" and "1239" becomes "123".
    digits = digits.substr(0, want);
    digits.append(want - digits.size(), '0');
    part = std::stoll(digits);
  };
  if (logical == "date") {
    if (std::sscanf(text.c_str(), "%d-%d-%d", &y, &mo, &d) != 3) return Fail("not a date: \"" + text + "\"");
    std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                    std::chrono::day{static_cast<unsigned>(d)}};
    // Refuses days that the calendar does not have, such as February 30, which pass the pattern
    // above.
    if (!day.ok()) return Fail("not a date: \"" + text + "\"");
    return std::chrono::sys_days{day}.time_since_epoch().count();
  }
  if (logical.starts_with("time-")) {
    if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &mi, &s) != 3) return Fail("not a time: \"" + text + "\"");
    if (auto dot = text.find('.'); dot != std::string::npos) fraction(text.c_str() + dot + 1);
    // "12:30:00.5" in millis is (12 * 60 + 30) * 60 = 45000 seconds, times 1000, plus 500, or
    // 45000500.
    return ((h * 60LL + mi) * 60 + s) * units + part;
  }
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
    return Fail("not a timestamp: \"" + text + "\"");
  if (auto dot = text.find('.'); dot != std::string::npos) fraction(text.c_str() + dot + 1);
  std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  if (!day.ok()) return Fail("not a timestamp: \"" + text + "\"");
  std::int64_t days = std::chrono::sys_days{day}.time_since_epoch().count();
  // "1970-01-02T00:00:01.5Z" in millis is 1 day, 86400000, plus 1000 for the second and 500 for
  // the fraction: 86401500.
  return ((days * 24 + h) * 60 + mi) * 60 * units + s * units + part;
}

// Appends the binary form of one JSON value to out. The path serves error messages only and grows
// as in "order.lines[2].price"; it is empty at the root, where Where supplies a wording. After a
// failure out may hold part of the value, so the caller has to drop it.
Status Write(const Node& node, const json& value, std::string& out, const std::string& path,
             int depth) {
  if (depth > kMaxValueDepth)
    return Fail("the value nests deeper than " + std::to_string(kMaxValueDepth) + " levels");
  auto wrong = [&](std::string_view want) {
    return Fail(Where(path) + ": " + std::string(want) + " expected, not " + value.dump());
  };
  switch (node.kind) {
    case Kind::kNull:
      if (!value.is_null()) return wrong("null");
      return {};
    case Kind::kBoolean:
      if (!value.is_boolean()) return wrong("true or false");
      out += value.get<bool>() ? '\1' : '\0';
      return {};
    case Kind::kInt:
    case Kind::kLong: {
      std::int64_t v = 0;
      // Numbers are accepted for logical types too, because Read shows a date or time it cannot
      // put into text as its number. Text is accepted only where the schema names a logical type.
      if (value.is_number_integer()) {
        v = value.get<std::int64_t>();
      } else if (value.is_string() && !node.logical.empty()) {
        auto parsed = ParseTime(value.get<std::string>(), node.logical);
        if (!parsed) return Fail(Where(path) + ": " + parsed.error());
        v = *parsed;
      } else {
        return wrong(node.kind == Kind::kInt ? "an int" : "a long");
      }
      if (node.kind == Kind::kInt && (v < INT32_MIN || v > INT32_MAX)) return wrong("an int");
      PutLong(out, v);
      return {};
    }
    case Kind::kFloat:
    case Kind::kDouble: {
      double v = 0;
      if (value.is_number()) v = value.get<double>();
      else if (value == "NaN") v = NAN;
      else if (value == "Infinity") v = INFINITY;
      else if (value == "-Infinity") v = -INFINITY;
      else return wrong("a number");
      if (node.kind == Kind::kFloat) {
        auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
        // Shifting writes the lowest byte first on any host, matching the order in which Read
        // gathers the bytes.
        for (int i = 0; i < 4; ++i) out += static_cast<char>(bits >> (8 * i));
      } else {
        auto bits = std::bit_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i) out += static_cast<char>(bits >> (8 * i));
      }
      return {};
    }
    case Kind::kBytes:
    case Kind::kFixed: {
      std::string bytes;
      if (node.logical == "decimal") {
        if (!value.is_string() && !value.is_number()) return wrong("a decimal number");
        auto made = DecimalBytes(value.is_string() ? value.get<std::string>() : value.dump(), node.scale);
        if (!made) return Fail(Where(path) + ": " + made.error());
        bytes = *made;
        if (node.kind == Kind::kFixed) {
          if (bytes.size() > node.size) return Fail(Where(path) + ": the decimal needs more than " + std::to_string(node.size) + " bytes");
          // Fills the front with copies of the sign, so that the value stays the same at the full
          // width: FF 6A in a fixed of 4 bytes becomes FF FF FF 6A. Zeros there would turn it
          // positive.
          char fill = (static_cast<unsigned char>(bytes[0]) & 0x80) ? '\xFF' : '\0';
          bytes.insert(0, node.size - bytes.size(), fill);
        }
      } else {
        if (!value.is_string()) return wrong("base64 text");
        auto made = FromBase64(value.get<std::string>());
        if (!made) return Fail(Where(path) + ": " + made.error());
        bytes = *made;
      }
      if (node.kind == Kind::kBytes) {
        PutSized(out, bytes);
      } else {
        if (bytes.size() != node.size)
          return Fail(Where(path) + ": " + std::to_string(node.size) + " bytes expected, not " +
                      std::to_string(bytes.size()));
        out += bytes;
      }
      return {};
    }
    case Kind::kString:
      if (!value.is_string()) return wrong("a text");
      PutSized(out, value.get_ref<const std::string&>());
      return {};
    case Kind::kRecord: {
      if (!value.is_object()) return wrong("an object");
      // The key by name rather than a structured binding: clang 14 (the fuzzing build) cannot
      // capture a binding in a lambda.
      for (const auto& item : value.items()) {
        // An unknown name is an error, so a misspelled field is reported even where the real field
        // has a default that would otherwise quietly stand in for it.
        const std::string& name = item.key();
        if (std::none_of(node.fields.begin(), node.fields.end(),
                         [&](const Node::Field& f) { return f.name == name; }))
          return Fail(Where(path) + ": \"" + name + "\" is no field of " + node.name);
      }
      // Goes through the schema's fields, not the object's, since the payload must follow schema
      // order whatever the order of the JSON keys.
      for (const auto& field : node.fields) {
        std::string at = path.empty() ? field.name : path + "." + field.name;
        // A field given as null counts as given, so the default does not replace it; null must
        // then fit the field's type.
        const json* given = value.contains(field.name) ? &value[field.name] : nullptr;
        if (!given && !field.default_value) return Fail(at + ": missing");
        const json& v = given ? *given : *field.default_value;
        // A union's default is its first branch's value, written without a branch name.
        if (!given && field.type->kind == Kind::kUnion) {
          PutLong(out, 0);
          if (auto status = Write(*field.type->branches.at(0), v, out, at, depth + 1); !status) return status;
          continue;
        }
        if (auto status = Write(*field.type, v, out, at, depth + 1); !status) return status;
      }
      return {};
    }
    case Kind::kEnum: {
      if (!value.is_string()) return wrong("a symbol");
      auto it = std::find(node.symbols.begin(), node.symbols.end(), value.get<std::string>());
      if (it == node.symbols.end()) return wrong("one of the symbols of " + node.name);
      PutLong(out, it - node.symbols.begin());
      return {};
    }
    case Kind::kArray: {
      if (!value.is_array()) return wrong("an array");
      // All items go into one block with a positive count, followed by the closing zero. The ints
      // [1,2] become 04 02 04 00, and an empty array is the single byte 00: writing a count of
      // zero before the items would end the array early.
      if (!value.empty()) {
        PutLong(out, static_cast<std::int64_t>(value.size()));
        for (std::size_t i = 0; i < value.size(); ++i)
          if (auto status = Write(*node.items, value[i], out, Where(path) + "[" + std::to_string(i) + "]", depth + 1); !status)
            return status;
      }
      PutLong(out, 0);
      return {};
    }
    case Kind::kMap: {
      if (!value.is_object()) return wrong("an object");
      if (!value.empty()) {
        PutLong(out, static_cast<std::int64_t>(value.size()));
        for (const auto& [key, item] : value.items()) {
          PutSized(out, key);
          if (auto status = Write(*node.items, item, out, Where(path) + "." + key, depth + 1); !status) return status;
        }
      }
      PutLong(out, 0);
      return {};
    }
    case Kind::kUnion: {
      // {"branch": value} names the branch; anything else goes to the first branch it fits.
      if (value.is_object() && value.size() == 1) {
        for (std::size_t i = 0; i < node.branches.size(); ++i) {
          // Once a name matches, the value is committed to that branch, and its error is returned
          // without trying the others. An object whose single key names no branch falls through
          // and is tried as a plain value.
          if (BranchName(*node.branches[i]) != value.begin().key()) continue;
          PutLong(out, static_cast<std::int64_t>(i));
          return Write(*node.branches[i], value.begin().value(), out, path, depth + 1);
        }
      }
      std::string first_error;
      for (std::size_t i = 0; i < node.branches.size(); ++i) {
        // Each branch writes to its own buffer, because a branch can fail after it has written
        // some bytes. Only the one that succeeds reaches out, with its index in front.
        std::string attempt;
        PutLong(attempt, static_cast<std::int64_t>(i));
        auto status = Write(*node.branches[i], value, attempt, path, depth + 1);
        if (status) {
          out += attempt;
          return {};
        }
        // Keeps the error of the first branch that is not null, since for an optional value that
        // says more than "null expected".
        if (first_error.empty() && node.branches[i]->kind != Kind::kNull) first_error = status.error();
      }
      return Fail(first_error.empty() ? Where(path) + ": fits no branch of the union" : first_error);
    }
  }
  return {};
}

// Holds a compiled schema and converts payloads in both directions. Conversion changes nothing in
// the object: each call has its own reader and output, and the nodes are only read.
class AvroCodec final : public SchemaCodec {
 public:
  AvroCodec(std::vector<std::unique_ptr<Node>> nodes, const Node* root)
      : nodes_(std::move(nodes)), root_(root) {}

  Result<std::string> ToJson(std::string_view payload) const override {
    Reader in(payload);
    std::string out;
    out.reserve(payload.size() * 2);
    if (auto status = Read(*root_, in, out, 0); !status) return Fail(status.error());
    // A payload must be exactly one value. Bytes left over usually mean that it was written with
    // another schema, so the JSON built so far is not returned.
    if (!in.AtEnd())
      return Fail(std::to_string(in.Left()) + " bytes left over after the value");
    return out;
  }

  Result<std::string> FromJson(std::string_view text) const override {
    auto value = ParseValueToWrite(text);
    if (!value) return Fail(value.error());
    std::string out;
    if (auto status = Write(*root_, *value, out, "", 0); !status) return Fail(status.error());
    return out;
  }

 private:
  // Never read directly, but it keeps alive the nodes that root_ and the links between them point
  // to.
  std::vector<std::unique_ptr<Node>> nodes_;
  const Node* root_;
};

}  // namespace

// The order matters: the referenced definitions are collected before the root is compiled, because
// Compile can only resolve names already filed. Every failure, from bad JSON to a refusal by Avro
// C, comes back as a failed result and no codec is made.
Result<std::shared_ptr<const SchemaCodec>> MakeAvroCodec(
    const std::string& schema, const std::map<std::string, std::string>& referenced) {
  // With exceptions turned off, bad JSON gives a discarded value, which has to be checked before
  // use.
  auto root = json::parse(schema, nullptr, false);
  if (root.is_discarded()) return Fail("not JSON");
  Compiler compiler;
  for (const auto& [name, text] : referenced) {
    auto doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return Fail("the referenced schema \"" + name + "\" is not JSON");
    compiler.Collect(doc, "");
  }
  json whole;
  auto node = compiler.Compile(root, "", whole);
  if (!node) return Fail(node.error());
  // Avro C's word on the schema as a whole (names, defaults, symbols) before any value is read.
  std::string text = whole.dump();
  avro_schema_t checked = nullptr;
  if (avro_schema_from_json_length(text.c_str(), text.size(), &checked) != 0)
    return Fail(avro_strerror());
  // Only the verdict was needed. The codec works from its own nodes, so the reference to Avro C's
  // schema is given back here.
  avro_schema_decref(checked);
  // Moving the vector hands over the nodes without relocating them, so the root pointer from
  // Compile stays valid inside the codec.
  return std::make_shared<const AvroCodec>(std::move(compiler.nodes), *node);
}

}  // namespace zq::modules
