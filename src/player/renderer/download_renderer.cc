#include "player/renderer/download_renderer.h"

#include <glib.h>

#include "common/logger.h"
#include "engine/cef_json.h"
#include "engine/cef_process_message.h"
#include "engine/cef_values.h"
#include "engine/thread_check.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/message_names.h"

namespace {

constexpr char kDownloadUsage[] =
    "download requires (downloadItem: object, progressCallback: function, completionCallback: "
    "function)";
constexpr char kAbortUsage[] = "abortDownload requires (id: number)";

// A tag for each context of this process; the first is random so that a restarted web
// process does not repeat its predecessor's tags.
int nextContextTag() {
  static std::atomic<int> next{static_cast<int>(g_random_int() & 0x3fffffff)};
  return next.fetch_add(1) & 0x7fffffff;
}

// The script object of a report: booleans, numbers and strings; of nested objects only
// their string entries.
CefRefPtr<CefV8Value> toScript(const std::string& json) {
  CefRefPtr<CefValue> value = CefParseJSON(json, JSON_PARSER_RFC);
  if (!value || value->GetType() != VTYPE_DICTIONARY)
    return CefV8Value::CreateUndefined();
  CefRefPtr<CefDictionaryValue> dictionary = value->GetDictionary();
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject();
  CefDictionaryValue::KeyList keys;
  dictionary->GetKeys(keys);
  for (const CefString& key : keys) {
    CefRefPtr<CefV8Value> entry;
    switch (dictionary->GetType(key)) {
      case VTYPE_BOOL:
        entry = CefV8Value::CreateBool(dictionary->GetBool(key));
        break;
      case VTYPE_INT:
        entry = CefV8Value::CreateInt(dictionary->GetInt(key));
        break;
      case VTYPE_DOUBLE:
        entry = CefV8Value::CreateDouble(dictionary->GetDouble(key));
        break;
      case VTYPE_STRING:
        entry = CefV8Value::CreateString(dictionary->GetString(key));
        break;
      case VTYPE_DICTIONARY: {
        CefRefPtr<CefDictionaryValue> inner = dictionary->GetDictionary(key);
        entry = CefV8Value::CreateObject();
        CefDictionaryValue::KeyList innerKeys;
        inner->GetKeys(innerKeys);
        for (const CefString& innerKey : innerKeys) {
          if (inner->GetType(innerKey) == VTYPE_STRING)
            entry->SetValue(innerKey, CefV8Value::CreateString(inner->GetString(innerKey)),
                            V8_PROPERTY_ATTRIBUTE_NONE);
        }
        break;
      }
      default:
        break;
    }
    if (entry)
      object->SetValue(key, entry, V8_PROPERTY_ATTRIBUTE_NONE);
  }
  return object;
}

}  // namespace

DownloadRenderer::DownloadRenderer(CefRefPtr<CefV8Context> context)
    : context_(std::move(context)), contextTag_(nextContextTag()) {
  LOG(INFO) << "[DownloadRenderer] ctor";
}

void DownloadRenderer::bindNet(CefRefPtr<DownloadRenderer> handler, CefRefPtr<CefV8Value> net) {
  for (const char* name : {script_names::kDownload, script_names::kAbortDownload})
    net->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

bool DownloadRenderer::Execute(const CefString& name,
                               CefRefPtr<CefV8Value> object,
                               const CefV8ValueList& arguments,
                               CefRefPtr<CefV8Value>& retval,
                               CefString& exception) {
  CEF_REQUIRE_RENDERER_THREAD();
  if (name == script_names::kDownload) {
    if (arguments.size() != 3 || !arguments[0]->IsObject() || !arguments[1]->IsFunction() ||
        !arguments[2]->IsFunction()) {
      exception = kDownloadUsage;
      return true;
    }
    const int32_t id = nextId_.fetch_add(1);
    CefRefPtr<CefV8Value> item = arguments[0];
    item->SetValue("id", CefV8Value::CreateInt(id), V8_PROPERTY_ATTRIBUTE_NONE);
    const int64_t progress = BrowserRendererIpcHelper::storeCallback(arguments[1]);
    const int64_t completion = BrowserRendererIpcHelper::storeCallback(arguments[2]);
    pending_[id] = {progress, completion};
    LOG(INFO) << "[DownloadRenderer] download registered id=" << id << " prog=" << progress
              << " compl=" << completion << " this=" << static_cast<const void*>(this)
              << " map_size=" << static_cast<unsigned long>(pending_.size());
    CefRefPtr<CefListValue> message = CefListValue::Create();
    message->SetValue(0, BrowserRendererIpcHelper::toCefValue(item));
    message->SetInt(1, id);
    message->SetDouble(2, static_cast<double>(progress));
    message->SetDouble(3, static_cast<double>(completion));
    message->SetInt(4, contextTag_);
    BrowserRendererIpcHelper::sendMessageToBrowser(messages::kStartDownload, message);
    retval = CefV8Value::CreateInt(id);
    return true;
  }
  if (name == script_names::kAbortDownload) {
    if (arguments.size() != 1) {
      exception = kAbortUsage;
      return true;
    }
    LOG(INFO) << "[DownloadRenderer] abortDownload " << arguments[0]->GetIntValue();
    BrowserRendererIpcHelper::sendMessageToBrowser(messages::kAbortDownload, arguments);
    retval = CefV8Value::CreateUndefined();
    return true;
  }
  return false;
}

bool DownloadRenderer::deliver(int id, const std::string& json, int contextTag, bool completion) {
  if (contextTag != contextTag_) {
    LOG(WARNING) << "[DownloadRenderer] report of another page context dropped id=" << id;
    return false;
  }
  if (!BrowserRendererIpcHelper::isContextValid(context_)) {
    LOG(WARNING) << (completion ? "[DownloadRenderer] context invalid for completion callback id="
                                : "[DownloadRenderer] context invalid for progress callback id=")
                 << id;
    return false;
  }
  auto it = pending_.find(id);
  if (it == pending_.end()) {
    LOG(WARNING) << "[DownloadRenderer] no callbacks for download " << id;
    return false;
  }
  const std::pair<int64_t, int64_t> callbacks = it->second;
  context_->Enter();
  CefRefPtr<CefV8Value> argument = toScript(json);
  BrowserRendererIpcHelper::executeCallback(completion ? callbacks.second : callbacks.first,
                                            argument, context_);
  context_->Exit();
  if (completion) {
    BrowserRendererIpcHelper::eraseCallback(callbacks.first);
    BrowserRendererIpcHelper::eraseCallback(callbacks.second);
    pending_.erase(id);
  }
  return true;
}

void DownloadRenderer::onDownloadProgress(int id, const std::string& json, int contextTag) {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[DownloadRenderer] onDownloadProgress id=" << id
            << " map_size=" << static_cast<unsigned long>(pending_.size())
            << " this=" << static_cast<const void*>(this);
  deliver(id, json, contextTag, false);
}

void DownloadRenderer::onDownloadComplete(int id, const std::string& json, int contextTag) {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[DownloadRenderer] onDownloadComplete id=" << id
            << " map_size=" << static_cast<unsigned long>(pending_.size())
            << " this=" << static_cast<const void*>(this);
  deliver(id, json, contextTag, true);
}

void DownloadRenderer::onContextReleased(CefRefPtr<CefFrame> frame) {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[DownloadRenderer] onContextReleased pending_downloads="
            << static_cast<unsigned long>(pending_.size());
  if (frame) {
    for (const auto& entry : pending_) {
      LOG(INFO) << "[DownloadRenderer] aborting orphaned download id=" << entry.first;
      CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(messages::kAbortDownload);
      message->GetArgumentList()->SetInt(0, entry.first);
      frame->SendProcessMessage(PID_BROWSER, message);
    }
  }
  context_ = nullptr;
  pending_.clear();
}
