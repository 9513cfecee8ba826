// JSON over nlohmann-json: reading goes through its SAX interface straight into engine
// values (with a depth limit, as the texts come from pages and files); writing builds an
// nlohmann document and dumps it.
#include "engine/cef_json.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/value_data.h"

namespace {

using Json = nlohmann::json;

constexpr size_t kMaxDepth = 200;

class ValueBuilder : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override {
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
      return add(static_cast<int>(value));
    return add(static_cast<double>(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (value <= static_cast<number_unsigned_t>(std::numeric_limits<int>::max()))
      return add(static_cast<int>(value));
    return add(static_cast<double>(value));
  }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool string(string_t& value) override { return add(CefString(std::move(value))); }
  bool binary(binary_t&) override { return false; }  // JSON text has no binary values
  bool start_object(std::size_t) override {
    return open(engine::ValueData(CefDictionaryValue::Create()));
  }
  bool key(string_t& value) override {
    frames_.back().key = std::move(value);
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(engine::ValueData(CefListValue::Create())); }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t,
                   const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // Drop the library's "[json.exception.parse_error.N] " prefix.
    std::string text = ex.what();
    const size_t end = text.find("] ");
    error_ = end == std::string::npos ? text : text.substr(end + 2);
    return false;
  }

  engine::ValueData& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    engine::ValueData container;
    std::string key;
  };

  bool add(engine::ValueData value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& top = frames_.back();
    if (auto* list = std::get_if<CefRefPtr<CefListValue>>(&top.container))
      (*list)->append(std::move(value));
    else
      std::get<CefRefPtr<CefDictionaryValue>>(top.container)->put(top.key, std::move(value));
    return true;
  }

  bool open(engine::ValueData container) {
    if (frames_.size() >= kMaxDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    add(container);
    frames_.push_back(Frame{std::move(container), {}});
    return true;
  }

  std::vector<Frame> frames_;
  engine::ValueData root_;
  std::string error_;
};

CefRefPtr<CefValue> parse(const char* begin, const char* end, std::string* error) {
  ValueBuilder builder;
  const bool ok = Json::sax_parse(begin, end, &builder, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    if (error)
      *error = builder.error().empty() ? "invalid JSON" : builder.error();
    return nullptr;
  }
  if (error)
    error->clear();
  return CefValue::fromData(std::move(builder.root()));
}

// False when the value cannot be written; `omit` is set for a binary value that the
// options leave out.
bool toJson(const engine::ValueData& data, int options, Json& out, bool& omit) {
  omit = false;
  switch (engine::valueDataType(data)) {
    case VTYPE_NULL:
      out = nullptr;
      return true;
    case VTYPE_BOOL:
      out = std::get<bool>(data);
      return true;
    case VTYPE_INT:
      out = std::get<int>(data);
      return true;
    case VTYPE_DOUBLE: {
      const double d = std::get<double>(data);
      if (!std::isfinite(d))
        return false;
      if ((options & JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION) && d == std::trunc(d) &&
          std::fabs(d) < 9.0e18)
        out = static_cast<int64_t>(d);
      else
        out = d;
      return true;
    }
    case VTYPE_STRING:
      out = std::get<CefString>(data).ToString();
      return true;
    case VTYPE_BINARY:
      omit = (options & JSON_WRITER_OMIT_BINARY_VALUES) != 0;
      return omit;
    case VTYPE_DICTIONARY: {
      out = Json::object();
      for (const auto& [key, value] : std::get<CefRefPtr<CefDictionaryValue>>(data)->entries()) {
        Json child;
        bool skip;
        if (!toJson(value, options, child, skip))
          return false;
        if (!skip)
          out[key] = std::move(child);
      }
      return true;
    }
    case VTYPE_LIST: {
      out = Json::array();
      for (const auto& value : std::get<CefRefPtr<CefListValue>>(data)->items()) {
        Json child;
        bool skip;
        if (!toJson(value, options, child, skip))
          return false;
        if (!skip)
          out.push_back(std::move(child));
      }
      return true;
    }
    case VTYPE_INVALID:
      break;
  }
  return false;
}

}  // namespace

CefRefPtr<CefValue> CefParseJSON(const CefString& json, cef_json_parser_options_t) {
  const std::string& text = json.ToString();
  return parse(text.data(), text.data() + text.size(), nullptr);
}

CefRefPtr<CefValue> CefParseJSON(const void* json, size_t size, cef_json_parser_options_t) {
  if (!json)
    return nullptr;
  const char* begin = static_cast<const char*>(json);
  return parse(begin, begin + size, nullptr);
}

CefRefPtr<CefValue> CefParseJSONAndReturnError(const CefString& json,
                                               cef_json_parser_options_t,
                                               CefString& errorMessage) {
  const std::string& text = json.ToString();
  std::string error;
  CefRefPtr<CefValue> value = parse(text.data(), text.data() + text.size(), &error);
  errorMessage = CefString(std::move(error));
  return value;
}

CefString CefWriteJSON(CefRefPtr<CefValue> node, int options) {
  if (!node)
    return CefString();
  Json doc;
  bool omit;
  if (!toJson(node->data(), options, doc, omit) || omit)
    return CefString();
  const bool pretty = (options & JSON_WRITER_PRETTY_PRINT) != 0;
  std::string text = doc.dump(pretty ? 3 : -1, ' ', false, Json::error_handler_t::replace);
  if (pretty)
    text += '\n';
  return CefString(std::move(text));
}
