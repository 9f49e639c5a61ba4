#include "import_files/xml_stream.hpp"

#include <fmt/format.h>
#include <libxml/xmlreader.h>

#include <utility>

#include "import_files/sheet_cells.hpp"

namespace quorvel::import_files {

// What libxml2's callbacks reach: the entry and the first failure, kept
// here because nothing may be thrown through libxml2.
struct XmlStreamSource {
  ZipEntryStream entry;
  std::string part;
  std::string error{};
};

namespace {

int read_entry_piece(void* context, char* buffer, int size) {
  auto& source = *static_cast<XmlStreamSource*>(context);
  return static_cast<int>(source.entry.read(buffer, static_cast<std::size_t>(size), source.error));
}

int close_entry(void*) { return 0; }

void keep_first_error(void* context, xmlErrorPtr error) {
  auto& source = *static_cast<XmlStreamSource*>(context);
  if (!source.error.empty() || error == nullptr || error->level < XML_ERR_ERROR) return;
  std::string message = error->message ? error->message : "not well-formed";
  while (!message.empty() && message.back() == '\n') message.pop_back();
  source.error = fmt::format("{}: line {}: {}", source.part, error->line, message);
}

std::string_view view_of(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view{};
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
  // No network, no entity substitution, no DTD loading. XML_PARSE_HUGE lifts
  // libxml2's 10 MB cap on one text node, which a long cell may pass; the
  // zip entry cap bounds it instead.
  reader_ = xmlReaderForIO(&read_entry_piece, &close_entry, source_.get(), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
  if (reader_ == nullptr) throw WorkbookError(fmt::format("{}: cannot be read as XML", source_->part));
  xmlTextReaderSetStructuredErrorHandler(reader_, &keep_first_error, source_.get());
}

XmlStream::XmlStream(XmlStream&& other) noexcept
    : source_(std::move(other.source_)), reader_(std::exchange(other.reader_, nullptr)) {}

XmlStream::~XmlStream() {
  if (reader_) xmlFreeTextReader(reader_);
}

bool XmlStream::advance(int result) {
  if (result < 0 || !source_->error.empty()) {
    throw WorkbookError(source_->error.empty() ? fmt::format("{}: not well-formed XML", source_->part)
                                               : source_->error);
  }
  return result == 1;
}

bool XmlStream::next() { return advance(xmlTextReaderRead(reader_)); }

bool XmlStream::skip() { return advance(xmlTextReaderNext(reader_)); }

XmlNode XmlStream::kind() const {
  switch (xmlTextReaderNodeType(reader_)) {
    case XML_READER_TYPE_ELEMENT: return XmlNode::kElement;
    case XML_READER_TYPE_END_ELEMENT: return XmlNode::kEndElement;
    case XML_READER_TYPE_TEXT:
    case XML_READER_TYPE_CDATA:
    case XML_READER_TYPE_WHITESPACE:
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: return XmlNode::kText;
    default: return XmlNode::kOther;
  }
}

std::string_view XmlStream::local_name() const { return view_of(xmlTextReaderConstLocalName(reader_)); }

int XmlStream::depth() const { return xmlTextReaderDepth(reader_); }

bool XmlStream::is_empty_element() const { return xmlTextReaderIsEmptyElement(reader_) == 1; }

std::string_view XmlStream::text() const { return view_of(xmlTextReaderConstValue(reader_)); }

std::optional<std::string> XmlStream::attribute(std::string_view name) const {
  std::optional<std::string> value;
  for (int more = xmlTextReaderMoveToFirstAttribute(reader_); more == 1;
       more = xmlTextReaderMoveToNextAttribute(reader_)) {
    if (xmlTextReaderIsNamespaceDecl(reader_) != 1 && view_of(xmlTextReaderConstLocalName(reader_)) == name) {
      value.emplace(view_of(xmlTextReaderConstValue(reader_)));
      break;
    }
  }
  xmlTextReaderMoveToElement(reader_);
  return value;
}

}  // namespace quorvel::import_files
