// The page `ombrelt serve` shows: its files, built into the command so that
// nothing is read from disk or fetched from elsewhere.
#pragma once

#include <cstddef>
#include <string_view>

struct PageAsset {
  const char *content_type;  // e.g. "text/html; charset=utf-8"
  const unsigned char *data;
  std::size_t size;
};

// The file served at a request path: "/" (the page), "/page.css",
// "/page.js"; nullptr for any other.
const PageAsset *find_page_asset(std::string_view path);
