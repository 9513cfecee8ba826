// FileManagerRenderer: the page's file store behind cef.fs, a folder tree rooted in the
// campaigns folder. One rule, resolveLocalPath, turns a page path into a local path and
// refuses every path that would leave the root, lexically or through symbolic links;
// downloads and installs in the browser process use the same rule. The file operations
// are static and take page paths as UTF-8 text.
//
// Threads: the script functions run on TID_RENDERER; resolveLocalPath, getRoot and the
// file operations may be called from any thread (the root is filled once, under a lock).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cef_ref.h"
#include "engine/cef_string.h"
#include "engine/renderer/cef_v8_handler.h"

// What read gives: `status` true when the file was read, `content` its text (UTF-8 bytes).
struct FileReadResult {
  bool status = false;
  std::string content;
};

class FileManagerRenderer : public CefV8Handler {
 public:
  FileManagerRenderer() = default;

  // Sets the nine cef.fs functions on `fs` in their fixed order, all served by `handler`.
  static void bindFs(CefRefPtr<FileManagerRenderer> handler, CefRefPtr<CefV8Value> fs);

  // CefV8Handler methods:
  // Serves the nine cef.fs names (a wrong argument count sets the exception text and
  // runs nothing); false for any other name.
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

  // The local path of a page path: root names and leading separators dropped, "\" read
  // as "/", joined to the root and normalised lexically. Empty (with a WARNING line) when
  // the result, or the path that symbolic links on the way make of it, leaves the root,
  // when the page path is not a whole name (see isWholeName), or when there is no usable
  // root.
  static std::filesystem::path resolveLocalPath(std::string_view pagePath);
  // False when a page path or name holds a NUL, is not well-formed UTF-8, or holds
  // U+FFFD, the mark of text lost before it arrived (a lone surrogate). Any thread.
  static bool isWholeName(std::string_view text);
  // The campaigns folder in normal form, no trailing separator; computed on the first
  // call that finds one and kept for the life of the process. Empty while the data
  // folder cannot be had.
  static std::filesystem::path getRoot();
  // True when `local` (a result of resolveLocalPath) is the root folder itself, also
  // when reached through symbolic links.
  static bool isRoot(const std::filesystem::path& local);

  // The operations of cef.fs; each logs its refusals and failures and returns the
  // failure result (false, -1, empty, status false).
  static bool exists(std::string_view path);
  static bool deletePath(std::string_view path);
  static bool createFolder(std::string_view path);
  static bool copy(std::string_view source, std::string_view destination);
  static bool move(std::string_view source, std::string_view destination);
  static std::vector<std::string> list(std::string_view path);
  static FileReadResult read(std::string_view path);
  static bool isDirectory(std::string_view path);
  static double fileSize(std::string_view path);

 private:
  IMPLEMENT_REFCOUNTING(FileManagerRenderer);
};
