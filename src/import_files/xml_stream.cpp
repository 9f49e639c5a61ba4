#include "import_files/xml_stream.hpp"

#include <fmt/format.h>
#include <libxml/parser.h>

#include <utility>
#include <vector>

#include "import_files/sheet_cells.hpp"

namespace quorvel::import_files {

// How much of the part is inflated and parsed at a time.
constexpr std::size_t kPieceBytes = 64 * 1024;

struct XmlAttribute {
  std::string_view name;
  std::size_t begin = 0;  // of the value in the source's text
  std::size_t size = 0;
};

struct XmlEvent {
  XmlNode kind = XmlNode::kElement;
  int depth = 0;
  bool empty = false;
  // libxml2 keeps element names in its dictionary until the parser is freed.
  std::string_view name{};
  std::size_t begin = 0;  // of a text node's characters, or of an element's attributes
  std::size_t size = 0;
};

// What libxml2's callbacks reach: the entry, the nodes of the piece parsed
// last with their texts, and the first failure, kept here because nothing
// may be thrown through libxml2.
struct XmlStreamSource {
  ZipEntryStream entry;
  std::string part;
  std::string error{};
  std::vector<XmlEvent> events{};
  std::vector<XmlAttribute> attributes{};
  std::string text{};
  int depth = 0;  // of the next element to start
  std::vector<char> piece = std::vector<char>(kPieceBytes);
  std::size_t unparsed_begin = 0;  // of bytes read into `piece` before the parser existed
  std::size_t unparsed_end = 0;
  bool ended = false;
};

namespace {

std::string_view view_of(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view{};
}

void start_element(void* context, const xmlChar* local_name, const xmlChar*, const xmlChar*, int, const xmlChar**,
                   int attribute_count, int, const xmlChar** attributes) {
  auto& source = *static_cast<XmlStreamSource*>(context);
  XmlEvent event{.kind = XmlNode::kElement, .depth = source.depth, .name = view_of(local_name),
                 .begin = source.attributes.size(), .size = static_cast<std::size_t>(attribute_count)};
  // Five pointers an attribute: local name, prefix, namespace, value, value end.
  for (int i = 0; i < attribute_count; ++i) {
    const xmlChar* const* attribute = attributes + 5 * i;
    const auto* value = reinterpret_cast<const char*>(attribute[3]);
    const auto size = static_cast<std::size_t>(attribute[4] - attribute[3]);
    source.attributes.push_back(XmlAttribute{.name = view_of(attribute[0]), .begin = source.text.size(), .size = size});
    source.text.append(value, size);
  }
  source.events.push_back(event);
  ++source.depth;
}

void end_element(void* context, const xmlChar* local_name, const xmlChar*, const xmlChar*) {
  auto& source = *static_cast<XmlStreamSource*>(context);
  --source.depth;
  // An element whose start is still the last node reported has no content.
  if (!source.events.empty()) {
    XmlEvent& last = source.events.back();
    if (last.kind == XmlNode::kElement && last.depth == source.depth && !last.empty) {
      last.empty = true;
      return;
    }
  }
  source.events.push_back(XmlEvent{.kind = XmlNode::kEndElement, .depth = source.depth, .name = view_of(local_name)});
}

void characters(void* context, const xmlChar* characters, int length) {
  auto& source = *static_cast<XmlStreamSource*>(context);
  // libxml2 hands a text over in small pieces; they make one node while
  // nothing comes between.
  if (source.events.empty() || source.events.back().kind != XmlNode::kText) {
    source.events.push_back(XmlEvent{.kind = XmlNode::kText, .depth = source.depth, .begin = source.text.size()});
  }
  source.text.append(reinterpret_cast<const char*>(characters), static_cast<std::size_t>(length));
  source.events.back().size += static_cast<std::size_t>(length);
}

void keep_first_error(void* context, xmlErrorPtr error) {
  auto& source = *static_cast<XmlStreamSource*>(context);
  if (!source.error.empty() || error == nullptr || error->level < XML_ERR_ERROR) return;
  std::string message = error->message ? error->message : "not well-formed";
  while (!message.empty() && message.back() == '\n') message.pop_back();
  source.error = fmt::format("{}: line {}: {}", source.part, error->line, message);
}

// Only elements and their texts are reported. Everything a document type
// could bring in stays out: no entity is declared or looked up, so a part
// that uses one of its own is refused as not well-formed, and nothing is
// ever loaded from outside.
xmlSAXHandler stream_handler() {
  xmlSAXHandler handler{};
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = &start_element;
  handler.endElementNs = &end_element;
  handler.characters = &characters;
  handler.ignorableWhitespace = &characters;
  handler.cdataBlock = &characters;
  handler.serror = &keep_first_error;
  return handler;
}

[[noreturn]] void fail(const XmlStreamSource& source) {
  throw WorkbookError(source.error.empty() ? fmt::format("{}: not well-formed XML", source.part) : source.error);
}

}  // namespace

XmlStream::XmlStream(ZipEntryStream entry, std::string part)
    : source_(std::make_unique<XmlStreamSource>(XmlStreamSource{.entry = std::move(entry), .part = std::move(part)})) {
  // libxml2 sets up its globals on first use, which two imports on the
  // blocking pool could race to do.
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
  // The parser guesses the encoding from the first bytes it is given.
  XmlStreamSource& source = *source_;
  const std::ptrdiff_t got = source.entry.read(source.piece.data(), source.piece.size(), source.error);
  if (got < 0) fail(source);
  source.unparsed_end = static_cast<std::size_t>(got);
  source.unparsed_begin = std::min<std::size_t>(source.unparsed_end, 4);
  xmlSAXHandler handler = stream_handler();
  parser_ = xmlCreatePushParserCtxt(&handler, source_.get(), source.piece.data(),
                                    static_cast<int>(source.unparsed_begin), nullptr);
  if (parser_ == nullptr) throw WorkbookError(fmt::format("{}: cannot be read as XML", source.part));
  // No network and no entity substitution; no DTD is loaded without
  // XML_PARSE_DTDLOAD. XML_PARSE_HUGE lifts libxml2's 10 MB cap on one text
  // node, which a long cell may pass; the zip entry cap bounds it instead.
  xmlCtxtUseOptions(parser_, XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
}

XmlStream::XmlStream(XmlStream&& other) noexcept
    : source_(std::move(other.source_)),
      parser_(std::exchange(other.parser_, nullptr)),
      current_(other.current_) {}

XmlStream::~XmlStream() {
  if (parser_ == nullptr) return;
  // libxml2 keeps the entities a document type declares in a document of
  // its own even when no callback takes them; the parser does not free it.
  if (parser_->myDoc) xmlFreeDoc(parser_->myDoc);
  xmlFreeParserCtxt(parser_);
}

bool XmlStream::parse_more() {
  XmlStreamSource& source = *source_;
  source.events.clear();
  source.attributes.clear();
  source.text.clear();
  current_ = 0;
  while (source.events.empty() && !source.ended) {
    const char* bytes = source.piece.data() + source.unparsed_begin;
    std::size_t size = source.unparsed_end - source.unparsed_begin;
    if (size == 0) {
      const std::ptrdiff_t got = source.entry.read(source.piece.data(), source.piece.size(), source.error);
      if (got < 0) fail(source);
      bytes = source.piece.data();
      size = static_cast<std::size_t>(got);
      source.ended = size == 0;
    }
    source.unparsed_begin = source.unparsed_end = 0;
    xmlParseChunk(parser_, bytes, static_cast<int>(size), source.ended ? 1 : 0);
    if (!source.error.empty() || parser_->wellFormed == 0) fail(source);
  }
  return !source.events.empty();
}

bool XmlStream::next() {
  if (++current_ < source_->events.size()) return true;
  return parse_more();
}

bool XmlStream::skip() {
  if (kind() == XmlNode::kElement && !is_empty_element()) {
    const int element_depth = depth();
    bool more = next();
    while (more && !(kind() == XmlNode::kEndElement && depth() == element_depth)) more = next();
    if (!more) return false;
  }
  return next();
}

XmlNode XmlStream::kind() const { return source_->events[current_].kind; }

std::string_view XmlStream::local_name() const { return source_->events[current_].name; }

int XmlStream::depth() const { return source_->events[current_].depth; }

bool XmlStream::is_empty_element() const { return source_->events[current_].empty; }

std::string_view XmlStream::text() const {
  const XmlEvent& event = source_->events[current_];
  if (event.kind != XmlNode::kText) return {};
  return std::string_view(source_->text).substr(event.begin, event.size);
}

std::optional<std::string_view> XmlStream::attribute(std::string_view name) const {
  const XmlEvent& event = source_->events[current_];
  if (event.kind != XmlNode::kElement) return std::nullopt;
  for (std::size_t i = event.begin; i < event.begin + event.size; ++i) {
    const XmlAttribute& attribute = source_->attributes[i];
    if (attribute.name == name) return std::string_view(source_->text).substr(attribute.begin, attribute.size);
  }
  return std::nullopt;
}

}  // namespace quorvel::import_files
