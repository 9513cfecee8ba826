// What the bridge tests' browser side and their web-process module both know: message
// names and the sample list that must cross the process boundary unchanged.
#pragma once

#include <cstdint>

#include "engine/cef_values.h"

namespace bridge_test {

// Web process to browser.
inline constexpr char kReport[] = "report";  // [text]
inline constexpr char kLifecycle[] =
    "lifecycle";                           // [event, browser id, frame id (text), main, url, pid]
inline constexpr char kAsk[] = "ask";      // [id, text]
inline constexpr char kTypes[] = "types";  // the sample list
inline constexpr char kTypesBack[] = "typesBack";  // [bool equal]
// Browser to web process.
inline constexpr char kAnswer[] = "answer";  // [id, text]
inline constexpr char kRefuse[] = "refuse";  // [id, text]
// (kTypes back: the list as the browser received it)

// Switch that names the module's event file.
inline constexpr char kLogSwitch[] = "bridge-log";

// Every value type, nested: null, bool, int, double, string, binary, dictionary, list.
inline CefRefPtr<CefListValue> sampleList() {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetNull(0);
  list->SetBool(1, true);
  list->SetInt(2, -2147483647 - 1);
  list->SetDouble(3, 4294967295.5);
  list->SetString(4, "ünïcødé \"quoted\"\n");
  const unsigned char bytes[] = {0, 1, 2, 255, 0};
  list->SetBinary(5, CefBinaryValue::Create(bytes, sizeof bytes));
  CefRefPtr<CefDictionaryValue> inner = CefDictionaryValue::Create();
  inner->SetBool("flag", false);
  inner->SetNull("nothing");
  CefRefPtr<CefListValue> deep = CefListValue::Create();
  deep->SetInt(0, 7);
  deep->SetList(1, CefListValue::Create());
  inner->SetList("deep", deep);
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  dictionary->SetDictionary("inner", inner);
  dictionary->SetString("", "empty key");
  dictionary->SetBinary("empty", CefBinaryValue::Create(nullptr, 0));
  list->SetDictionary(6, dictionary);
  CefRefPtr<CefListValue> nested = CefListValue::Create();
  nested->SetDouble(0, -0.25);
  nested->SetDictionary(1, CefDictionaryValue::Create());
  list->SetList(7, nested);
  return list;
}

}  // namespace bridge_test
