// The senders and the list dump of BrowserRendererIpcHelper, used by both processes:
// messages always leave through the main frame of the browser they are meant for.
#include "player/renderer/browser_renderer_ipc_helper.h"

#include <string>
#include <vector>

#include "common/logger.h"
#include "engine/thread_check.h"

namespace BrowserRendererIpcHelper {

namespace {

std::string margin(int count) {
  return std::string(static_cast<size_t>(count > 0 ? count : 0), ' ');
}

void dumpDictionary(CefRefPtr<CefDictionaryValue> dictionary, int indent) {
  CefDictionaryValue::KeyList keys;
  dictionary->GetKeys(keys);
  const std::string keyMargin = margin(2 * indent + 2);
  for (const CefString& key : keys) {
    const std::string head = keyMargin + key.ToString() + ": ";
    CefRefPtr<CefValue> value = dictionary->GetValue(key);
    switch (value->GetType()) {
      case VTYPE_BOOL:
        LOG(INFO) << head + "BOOL: " << (value->GetBool() ? "true" : "false");
        break;
      case VTYPE_INT:
        LOG(INFO) << head + "INT: " << value->GetInt();
        break;
      case VTYPE_DOUBLE:
        LOG(INFO) << head + "DOUBLE: " << value->GetDouble();
        break;
      case VTYPE_STRING:
        LOG(INFO) << head + "STRING: " << value->GetString();
        break;
      case VTYPE_DICTIONARY: {
        LOG(INFO) << head + "DICTIONARY (nested)";
        if (indent > 4) {
          LOG(INFO) << margin(2 * indent + 4) + "... (max depth reached)";
        } else {
          CefRefPtr<CefListValue> holder = CefListValue::Create();
          holder->SetDictionary(0, value->GetDictionary());
          dumpList(holder, indent + 2);
        }
        break;
      }
      case VTYPE_LIST:
        LOG(INFO) << head + "LIST:";
        dumpList(value->GetList(), indent + 2);
        break;
      default:
        LOG(INFO) << head + "OTHER_TYPE: " << static_cast<int>(value->GetType());
        break;
    }
  }
}

}  // namespace

void sendMessageToProcess(CefProcessId process,
                          const std::string& name,
                          CefRefPtr<CefListValue> arguments,
                          CefRefPtr<CefBrowser> browser) {
  if (!browser) {
    LOG(ERROR) << "[BrowserRendererIpcHelper] browser is null";
    return;
  }
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) {
    LOG(ERROR) << "[BrowserRendererIpcHelper] main frame is null";
    return;
  }
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  CefRefPtr<CefListValue> target = message->GetArgumentList();
  const size_t size = arguments ? arguments->GetSize() : 0;
  for (size_t i = 0; i < size; ++i)
    target->SetValue(i, arguments->GetValue(i));
  LOG(INFO) << "[BrowserRendererIpcHelper] sendMessageToProcess with message: " << name;
  frame->SendProcessMessage(process, message);
}

void sendMessageToRenderer(const std::string& name,
                           CefRefPtr<CefListValue> arguments,
                           CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[BrowserRendererIpcHelper] sendMessageToRenderer" << name << "with browser"
            << static_cast<const void*>(browser.get());
  sendMessageToProcess(PID_RENDERER, name, arguments, browser);
}

void dumpList(CefRefPtr<CefListValue> list, int indent) {
  const std::string pad = margin(2 * indent);
  if (!list) {
    LOG(INFO) << pad + "[BrowserRendererIpcHelper] List is null";
    return;
  }
  const size_t size = list->GetSize();
  LOG(INFO) << pad + "[BrowserRendererIpcHelper] List size: " << size;
  for (size_t i = 0; i < size; ++i) {
    const std::string prefix = pad + "[" + std::to_string(i) + "] ";
    CefRefPtr<CefValue> value = list->GetValue(i);
    const CefValueType type = value ? value->GetType() : VTYPE_INVALID;
    switch (type) {
      case VTYPE_INVALID:
        LOG(INFO) << prefix + "INVALID";
        break;
      case VTYPE_NULL:
        LOG(INFO) << prefix + "NULL";
        break;
      case VTYPE_BOOL:
        LOG(INFO) << prefix + "BOOL: " << (value->GetBool() ? "true" : "false");
        break;
      case VTYPE_INT:
        LOG(INFO) << prefix + "INT: " << value->GetInt();
        break;
      case VTYPE_DOUBLE:
        LOG(INFO) << prefix + "DOUBLE: " << value->GetDouble();
        break;
      case VTYPE_STRING:
        LOG(INFO) << prefix + "STRING: " << value->GetString();
        break;
      case VTYPE_BINARY:
        LOG(INFO) << prefix + "BINARY (size: " << value->GetBinary()->GetSize() << ")";
        break;
      case VTYPE_DICTIONARY:
        LOG(INFO) << prefix + "DICTIONARY:";
        dumpDictionary(value->GetDictionary(), indent);
        break;
      case VTYPE_LIST:
        LOG(INFO) << prefix + "LIST:";
        dumpList(value->GetList(), indent + 1);
        break;
      default:
        LOG(INFO) << prefix + "UNKNOWN_TYPE: " << static_cast<int>(type);
        break;
    }
  }
}

}  // namespace BrowserRendererIpcHelper
