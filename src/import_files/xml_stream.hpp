#pragma once
// Reading one XML part of a workbook forward, node by node, as it is
// inflated from the zip file. libxml2's SAX2 push parser reports each piece
// of the part as a short list of nodes, which this walks: no tree is built,
// no node is allocated, and the part is never held whole, so a sheet costs
// what its cells keep, not a multiple of its XML. Names are compared by
// local name, so any namespace prefix works.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "import_files/zip_archive.hpp"

typedef struct _xmlParserCtxt xmlParserCtxt;

namespace quorvel::import_files {

enum class XmlNode { kElement, kEndElement, kText };

struct XmlStreamSource;

class XmlStream {
 public:
  // Reads `entry`, whose name is `part` in messages.
  XmlStream(ZipEntryStream entry, std::string part);
  ~XmlStream();
  XmlStream(XmlStream&& other) noexcept;
  XmlStream& operator=(XmlStream&&) = delete;
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // Moves to the next node; false after the last. Throws WorkbookError
  // naming the part when it is not well-formed or cannot be inflated.
  bool next();
  // Moves past the current element's content to its next sibling (or what
  // follows its parent); false at the end. Same errors as `next`.
  bool skip();

  XmlNode kind() const;
  // The element's name after its prefix.
  std::string_view local_name() const;
  // 0 for the root element.
  int depth() const;
  // An element without content (<x/> or <x></x>), which has no end element.
  bool is_empty_element() const;
  // A text node's characters (CDATA and white space included); a long text
  // may come as several text nodes in a row.
  std::string_view text() const;
  // The current element's attribute by local name; the view lasts until the
  // stream moves.
  std::optional<std::string_view> attribute(std::string_view name) const;

 private:
  // Parses pieces of the part until it has reported at least one node;
  // false at its end.
  bool parse_more();

  // On the heap, so that libxml2's callbacks keep their address.
  std::unique_ptr<XmlStreamSource> source_;
  xmlParserCtxt* parser_ = nullptr;
  std::size_t current_ = 0;
};

}  // namespace quorvel::import_files
