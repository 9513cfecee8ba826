// JSON reading and writing of engine values. Pure functions, callable on any thread.
#pragma once

#include "engine/cef_string.h"
#include "engine/cef_values.h"

// Reader options. JSON_PARSER_RFC: strict RFC 8259 (no comments, no trailing commas).
enum cef_json_parser_options_t {
  JSON_PARSER_RFC = 0,
};

// Writer options, combinable with |.
enum cef_json_writer_options_t {
  JSON_WRITER_DEFAULT = 0,
  // Leave binary values out (instead of failing).
  JSON_WRITER_OMIT_BINARY_VALUES = 1 << 0,
  // Write whole doubles without their ".0".
  JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION = 1 << 1,
  // Indented, one entry per line, ending with a line break.
  JSON_WRITER_PRETTY_PRINT = 1 << 2,
};

// The value of a JSON text (any JSON value may be the root), or null when the text is not
// valid JSON, nests deeper than 200 levels or holds ill-formed UTF-8. Whole numbers that
// fit a signed 32-bit integer become VTYPE_INT, all other numbers VTYPE_DOUBLE; when a key
// repeats, its last value counts.
CefRefPtr<CefValue> CefParseJSON(const CefString& json, cef_json_parser_options_t options);
CefRefPtr<CefValue> CefParseJSON(const void* json, size_t size, cef_json_parser_options_t options);

// As CefParseJSON; on failure `errorMessage` gets a text naming the line, the column and
// the fault, on success it is cleared.
CefRefPtr<CefValue> CefParseJSONAndReturnError(const CefString& json,
                                               cef_json_parser_options_t options,
                                               CefString& errorMessage);

// The JSON text of `node` (compact unless JSON_WRITER_PRETTY_PRINT; doubles keep a ".0"
// when whole). Empty when `node` is null or invalid, holds a binary value (without
// JSON_WRITER_OMIT_BINARY_VALUES) or a double that is not finite.
CefString CefWriteJSON(CefRefPtr<CefValue> node, int options);
