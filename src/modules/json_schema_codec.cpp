// JSON Schema payloads: the payload is JSON already and is shown as it came. A value written with
// such a schema is checked against the schema's common keywords (type, properties, required,
// additionalProperties, items, enum, const, minimum/maximum, minLength/maxLength, $ref to the
// schema's own definitions or to a referenced schema); keywords beyond these are not checked.

#include <nlohmann/json.hpp>

#include "modules/schema_codecs.hpp"
#include "modules/schema_json.hpp"

namespace zq::modules {

using nlohmann::json;

namespace {

// Keeps the schemas parsed, so a write does not parse them again. Reading checks only that the
// payload is JSON; writing also checks it against the schema. Both methods are const and change no
// state.
class JsonSchemaCodec final : public SchemaCodec {
 public:
  JsonSchemaCodec(json schema, std::map<std::string, json> referenced)
      : schema_(std::move(schema)), referenced_(std::move(referenced)) {}

  Result<std::string> ToJson(std::string_view payload) const override {
    // Only tests the syntax. The original text is returned, which keeps its spacing, key order and
    // number spelling.
    if (!json::accept(payload)) return Fail("the payload is not JSON");
    return std::string(payload);
  }

  Result<std::string> FromJson(std::string_view text) const override {
    auto parsed = ParseValueToWrite(text);
    if (!parsed) return Fail(parsed.error());
    const json& value = *parsed;
    if (auto status = Check(schema_, schema_, value, "", 0); !status) return Fail(status.error());
    // Written from the parsed value, so spacing is dropped and object keys come out sorted: {"b":
    // 1, "a": 2} is stored as {"a":2,"b":1}.
    return value.dump();
  }

 private:
  // `root` is the document `schema` sits in, for "#/..." references.
  Status Check(const json& root, const json& schema, const json& value, const std::string& path,
               int depth) const {
    // Depth grows with each nested value and each followed $ref, so a schema that refers to itself
    // ends here instead of recursing without end.
    if (depth > kMaxValueDepth) return Fail("the schema or value nests too deep");
    // A boolean schema is a whole schema: true accepts any value, false none.
    if (schema.is_boolean()) {
      if (!schema.get<bool>()) return Fail(Where(path) + ": nothing is allowed here");
      return {};
    }
    if (!schema.is_object()) return {};
    if (schema.contains("$ref") && schema["$ref"].is_string()) {
      std::string ref = schema["$ref"].get<std::string>();
      const json* doc = &root;
      std::string pointer;
      // "common#/definitions/Id" splits into the name "common" and the pointer "/definitions/Id".
      // With "#/definitions/Id" the name is empty and the current root is used; without '#' the
      // target is the whole named document.
      if (auto hash = ref.find('#'); hash != std::string::npos) {
        pointer = ref.substr(hash + 1);
        ref = ref.substr(0, hash);
      }
      if (!ref.empty()) {
        auto it = referenced_.find(ref);
        if (it == referenced_.end()) return Fail(Where(path) + ": unknown reference \"" + ref + "\"");
        doc = &it->second;
      }
      const json* target = doc;
      if (!pointer.empty()) {
        // A malformed pointer and one that leads to nothing both throw, and both become an
        // ordinary failure.
        try {
          target = &doc->at(json::json_pointer(pointer));
        } catch (const json::exception&) {
          return Fail(Where(path) + ": the reference \"" + schema["$ref"].get<std::string>() + "\" points nowhere");
        }
      }
      // The target's own document becomes the root, since "#/..." references inside it are meant
      // for that document. On success the check goes on, so keywords beside $ref apply as well.
      if (auto status = Check(*doc, *target, value, path, depth + 1); !status) return status;
    }
    if (schema.contains("type")) {
      const auto& type = schema["type"];
      bool fits = false;
      // An integer may be written as a float: 3.0 equals its whole part and fits, while 3.5
      // becomes 3 and does not. In a list of types one match is enough.
      auto one = [&](const std::string& t) {
        return (t == "object" && value.is_object()) || (t == "array" && value.is_array()) ||
               (t == "string" && value.is_string()) || (t == "boolean" && value.is_boolean()) ||
               (t == "null" && value.is_null()) || (t == "number" && value.is_number()) ||
               (t == "integer" && (value.is_number_integer() ||
                                   (value.is_number_float() &&
                                    value.get<double>() == static_cast<double>(static_cast<std::int64_t>(value.get<double>())))));
      };
      if (type.is_string()) fits = one(type.get<std::string>());
      else if (type.is_array())
        for (const auto& t : type) fits = fits || (t.is_string() && one(t.get<std::string>()));
      else fits = true;
      if (!fits) return Fail(Where(path) + ": " + type.dump() + " expected, not " + value.dump());
    }
    // The comparison is by JSON value, so the number 1.0 matches an option of 1, but the string
    // "1" does not.
    if (schema.contains("enum") && schema["enum"].is_array()) {
      const auto& options = schema["enum"];
      if (std::find(options.begin(), options.end(), value) == options.end())
        return Fail(Where(path) + ": one of " + options.dump() + " expected, not " + value.dump());
    }
    if (schema.contains("const") && schema["const"] != value)
      return Fail(Where(path) + ": " + schema["const"].dump() + " expected, not " + value.dump());
    if (value.is_number()) {
      // Compared as doubles, and both bounds are inclusive: 5 passes a minimum of 5.
      double v = value.get<double>();
      if (schema.contains("minimum") && schema["minimum"].is_number() && v < schema["minimum"].get<double>())
        return Fail(Where(path) + ": less than " + schema["minimum"].dump());
      if (schema.contains("maximum") && schema["maximum"].is_number() && v > schema["maximum"].get<double>())
        return Fail(Where(path) + ": more than " + schema["maximum"].dump());
    }
    if (value.is_string()) {
      auto length = value.get_ref<const std::string&>().size();
      if (schema.contains("minLength") && schema["minLength"].is_number_unsigned() && length < schema["minLength"].get<std::size_t>())
        return Fail(Where(path) + ": shorter than " + schema["minLength"].dump());
      if (schema.contains("maxLength") && schema["maxLength"].is_number_unsigned() && length > schema["maxLength"].get<std::size_t>())
        return Fail(Where(path) + ": longer than " + schema["maxLength"].dump());
    }
    if (value.is_object()) {
      // Only presence counts, so a required property whose value is null is not missing.
      if (schema.contains("required") && schema["required"].is_array())
        for (const auto& name : schema["required"])
          if (name.is_string() && !value.contains(name.get<std::string>()))
            return Fail(Join(path, name.get<std::string>()) + ": missing");
      const json* properties = schema.contains("properties") && schema["properties"].is_object() ? &schema["properties"] : nullptr;
      for (const auto& [name, item] : value.items()) {
        // A property listed here is checked against its own schema alone; additionalProperties is
        // consulted just for names that are not listed.
        if (properties && properties->contains(name)) {
          if (auto status = Check(root, (*properties)[name], item, Join(path, name), depth + 1); !status) return status;
        } else if (schema.contains("additionalProperties")) {
          const auto& extra = schema["additionalProperties"];
          if (extra.is_boolean() && !extra.get<bool>()) return Fail(Join(path, name) + ": not allowed here");
          if (extra.is_object())
            if (auto status = Check(root, extra, item, Join(path, name), depth + 1); !status) return status;
        }
      }
    }
    // Applies one schema to each element; the array form of items is not checked. A failure names
    // the element, as in "tags[2]".
    if (value.is_array() && schema.contains("items") && schema["items"].is_object())
      for (std::size_t i = 0; i < value.size(); ++i)
        if (auto status = Check(root, schema["items"], value[i], Where(path) + "[" + std::to_string(i) + "]", depth + 1); !status)
          return status;
    return {};
  }

  static std::string Where(const std::string& path) { return path.empty() ? "the value" : path; }
  // Builds the path shown in failures: "address" and "city" give "address.city", and a top-level
  // name gets no leading dot.
  static std::string Join(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "." + name;
  }

  json schema_;
  std::map<std::string, json> referenced_;
};

}  // namespace

Result<std::shared_ptr<const SchemaCodec>> MakeJsonSchemaCodec(
    const std::string& schema, const std::map<std::string, std::string>& referenced) {
  // Parsing without exceptions returns a discarded value for bad text, which is turned into a
  // failure here, before any codec exists.
  auto doc = json::parse(schema, nullptr, false);
  if (doc.is_discarded()) return Fail("the schema is not JSON");
  std::map<std::string, json> others;
  for (const auto& [name, text] : referenced) {
    auto other = json::parse(text, nullptr, false);
    if (other.is_discarded()) return Fail("the referenced schema \"" + name + "\" is not JSON");
    // The name is the key a $ref has to match exactly in the part before '#'.
    others.emplace(name, std::move(other));
  }
  return std::make_shared<const JsonSchemaCodec>(std::move(doc), std::move(others));
}

}  // namespace zq::modules
