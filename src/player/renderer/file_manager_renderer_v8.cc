// The cef.fs script functions: argument checks, reading page paths and turning the
// file operations' results into page values. Web process only.
#include <array>

#include "common/encoding.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_value.h"
#include "engine/thread_check.h"
#include "player/renderer/file_manager_renderer.h"

namespace {

struct FsFunction {
  const char* name;
  // Execute relies on this count being 1 or 2: its exception text has only those two wordings, and
  // the copy and move branches index arguments[1] because of it.
  size_t arguments;
};

// Binding order of cef.fs.
constexpr std::array<FsFunction, 9> kFunctions = {{
    {"exists", 1},
    {"remove", 1},
    {"createDirectory", 1},
    {"copy", 2},
    {"move", 2},
    {"list", 1},
    {"read", 2},
    {"isDirectory", 1},
    {"getFileSize", 1},
}};

// A page path argument: the string's text; any other value reads as empty text.
std::string pathArgument(const CefRefPtr<CefV8Value>& value) {
  // Empty text resolves to the root itself, so list(5) gives the entries of the campaigns folder,
  // while move(5, "a") is refused.
  return value && value->IsString() ? value->GetStringValue().ToString() : std::string();
}

// Text for the page: ill-formed UTF-8 (a binary file) becomes U+FFFD.
CefRefPtr<CefV8Value> pageString(const std::string& utf8) {
  return CefV8Value::CreateString(Encoding::toUtf8(Encoding::fromUtf8(utf8)));
}

}  // namespace

void FileManagerRenderer::bindFs(CefRefPtr<FileManagerRenderer> handler, CefRefPtr<CefV8Value> fs) {
  // The name given to CreateFunction is what Execute later receives, so both come from the same
  // table entry.
  for (const FsFunction& function : kFunctions)
    fs->SetValue(function.name, CefV8Value::CreateFunction(function.name, handler),
                 V8_PROPERTY_ATTRIBUTE_NONE);
}

bool FileManagerRenderer::Execute(const CefString& name,
                                  CefRefPtr<CefV8Value> object,
                                  const CefV8ValueList& arguments,
                                  CefRefPtr<CefV8Value>& retval,
                                  CefString& exception) {
  CEF_REQUIRE_RENDERER_THREAD();
  const FsFunction* function = nullptr;
  for (const FsFunction& candidate : kFunctions)
    if (name == candidate.name)
      function = &candidate;
  if (!function)
    return false;
  // Must come before any argument is read, since the branches below index the list without
  // checking its size.
  if (arguments.size() != function->arguments) {
    exception = name.ToString() +
                (function->arguments == 1 ? " requires 1 argument" : " requires 2 arguments");
    // True marks the call as handled, so the page gets the exception text as a thrown error.
    return true;
  }
  const std::string first = pathArgument(arguments[0]);
  const std::string& which = name.ToString();
  if (which == "exists") {
    retval = CefV8Value::CreateBool(exists(first));
  } else if (which == "remove") {
    retval = CefV8Value::CreateBool(deletePath(first));
  } else if (which == "createDirectory") {
    retval = CefV8Value::CreateBool(createFolder(first));
  } else if (which == "copy") {
    retval = CefV8Value::CreateBool(copy(first, pathArgument(arguments[1])));
  } else if (which == "move") {
    retval = CefV8Value::CreateBool(move(first, pathArgument(arguments[1])));
  } else if (which == "list") {
    std::vector<std::string> names = list(first);
    retval = CefV8Value::CreateArray(static_cast<int>(names.size()));
    // A name that was not valid UTF-8 reaches the page with U+FFFD in it, and resolveLocalPath
    // refuses it if the page passes it back.
    for (size_t i = 0; i < names.size(); ++i)
      retval->SetValue(static_cast<int>(i), pageString(names[i]));
  } else if (which == "read") {
    // The second argument is required by the count but its value is not used. A failed read gives
    // status false and empty content, not an exception.
    FileReadResult result = read(first);
    retval = CefV8Value::CreateObject();
    retval->SetValue("status", CefV8Value::CreateBool(result.status), V8_PROPERTY_ATTRIBUTE_NONE);
    retval->SetValue("content", pageString(result.content), V8_PROPERTY_ATTRIBUTE_NONE);
  } else if (which == "isDirectory") {
    retval = CefV8Value::CreateBool(isDirectory(first));
  } else {
    // Only getFileSize is left here; a name added to kFunctions without its own branch would also
    // land here. A double holds sizes beyond 32 bits, and -1 reports failure.
    retval = CefV8Value::CreateDouble(fileSize(first));
  }
  return true;
}
