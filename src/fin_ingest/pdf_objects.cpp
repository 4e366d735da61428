/*
 * Wraps qpdf for loading a document, looking up dictionary entries, collecting a page's images and
 * saving to memory. load() and save() turn standard exceptions into error strings, while the
 * lookups use an empty optional for absent or ill-typed values. page_images() builds on entry(),
 * integer() and filters(), and drops a single bad image without losing the rest. Other qpdf
 * exceptions pass through to the caller.
 */
#include "fin_ingest/pdf_objects.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace fin_ingest::pdf_objects {
namespace {

// Takes an optional so that entry()'s result can be passed straight in; a missing value and a
// non-integer both come out empty.
std::optional<long long> integer(std::optional<QPDFObjectHandle> value) {
  if (!value || !value->isInteger()) return std::nullopt;
  return value->getIntValue();
}

}  // namespace

std::expected<Document, std::string> load(std::span<const std::uint8_t> bytes) {
  auto document = std::make_unique<QPDF>();
  document->setSuppressWarnings(true);
  try {
    // "PDF" is the name qpdf puts in its messages in place of a file name.
    document->processMemoryFile("PDF", reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return document;
}

Document empty_document() {
  auto document = std::make_unique<QPDF>();
  document->setSuppressWarnings(true);
  document->emptyPDF();
  return document;
}

std::vector<QPDFPageObjectHelper> pages(QPDF& document) {
  return QPDFPageDocumentHelper(document).getAllPages();
}

std::optional<QPDFObjectHandle> entry(QPDFObjectHandle dict, const std::string& key) {
  if (!dict.isDictionary() || !dict.hasKey(key)) return std::nullopt;
  return dict.getKey(key);
}

// An empty list means the stream has no filter; nullopt means the entry is malformed. Array order
// is kept, as it is the order of decoding.
std::optional<std::vector<std::string>> filters(QPDFObjectHandle stream) {
  auto filter = entry(stream.getDict(), "/Filter");
  std::vector<std::string> names;
  if (!filter || filter->isNull()) return names;
  if (filter->isName()) {
    // getName() includes the slash: "/FlateDecode" becomes "FlateDecode".
    names.push_back(filter->getName().substr(1));
    return names;
  }
  if (!filter->isArray()) return std::nullopt;
  for (QPDFObjectHandle item : filter->getArrayAsVector()) {
    if (!item.isName()) return std::nullopt;
    names.push_back(item.getName().substr(1));
  }
  return names;
}

std::vector<ImageObject> page_images(QPDFPageObjectHelper& page) {
  std::vector<ImageObject> images;
  // getImages() runs outside the try, so its exceptions leave this function, while those for one
  // image stay inside the loop.
  for (auto& [name, stream] : page.getImages()) {
    try {
      if (!stream.isStream()) continue;
      ImageObject image;
      image.dict = stream.getDict();
      // A missing size becomes 0 and the image is kept; missing bits stay empty, so absence can be
      // told from a number.
      image.width = integer(entry(image.dict, "/Width")).value_or(0);
      image.height = integer(entry(image.dict, "/Height")).value_or(0);
      image.bits = integer(entry(image.dict, "/BitsPerComponent"));
      auto names = filters(stream);
      if (!names) continue;
      image.filters = std::move(*names);
      const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
      if (raw == nullptr) continue;
      image.raw.assign(raw->getBuffer(), raw->getBuffer() + raw->getSize());
      images.push_back(std::move(image));
    } catch (const std::exception&) {
      // A malformed image is left out; the page's other images still count.
    }
  }
  return images;
}

std::expected<std::vector<std::uint8_t>, std::string> save(QPDF& document,
                                                           const std::string& minimum_version) {
  try {
    QPDFWriter writer(document);
    writer.setOutputMemory();
    // This only raises the version: with "1.5", a 1.3 document is written as 1.5 and a 1.7 one
    // stays 1.7.
    if (!minimum_version.empty()) writer.setMinimumPDFVersion(minimum_version);
    writer.write();
    // The buffer exists only after write(), and setOutputMemory() must come before it.
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return std::vector<std::uint8_t>(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace fin_ingest::pdf_objects
