/*
 * Builds a PDF in memory from pages of content operations. write_text_document runs write, which
 * sets up the shared fonts and resources, turns each page into a stream through encode, links the
 * pages into the page tree and lets qpdf serialize the result. encode_content exposes the encoding
 * step alone. Both entry points turn a standard exception into an error string.
 */
#include "fin_ingest/pdf_write.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <memory>

namespace fin_ingest::pdf_write {
namespace {

QPDFObjectHandle operand_object(const Operand& operand) {
  switch (operand.kind) {
    // The last argument trims trailing zeros: 12.5 is written as 12.5, not 12.500, while 12.3456
    // is rounded to 12.346.
    case Operand::Kind::Real:
      // Three decimals hold every layout figure (single precision) the pages use.
      return QPDFObjectHandle::newReal(static_cast<double>(operand.real), 3, true);
    case Operand::Kind::Name:
      return QPDFObjectHandle::newName("/" + operand.text);
    case Operand::Kind::String:
      return QPDFObjectHandle::newString(operand.text);
  }
  return QPDFObjectHandle::newNull();
}

// PDF operators follow their operands, so an operation Td with the reals 40 and 750 becomes the
// line "40 750 Td".
std::string encode(const PageContent& page) {
  std::string out;
  for (const Operation& operation : page) {
    for (const Operand& operand : operation.operands) {
      out += operand_object(operand).unparse();
      out += ' ';
    }
    out += operation.op;
    out += '\n';
  }
  return out;
}

// No font file is attached: the callers pass names from the standard Type 1 fonts, which PDF
// viewers supply. The encoding entry decides how the bytes of string operands map to characters.
QPDFObjectHandle font_dictionary(QPDF& pdf, const std::string& base_font) {
  QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
  font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
  font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
  font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + base_font));
  font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
  return pdf.makeIndirectObject(font);
}

std::vector<std::uint8_t> write(const TextDocument& document) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  // Creates the catalog and an empty page tree, which the code below relies on when it asks for
  // the root.
  pdf.emptyPDF();

  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/F1", font_dictionary(pdf, "Helvetica"));
  fonts.replaceKey("/F2", font_dictionary(pdf, "Helvetica-Bold"));
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/Font", fonts);
  // As an indirect object the dictionary is stored once, and each page holds just a reference to
  // it.
  resources = pdf.makeIndirectObject(resources);

  QPDFObjectHandle tree = pdf.getRoot().getKey("/Pages");
  QPDFObjectHandle kids = QPDFObjectHandle::newArray();
  for (const PageContent& content : document.pages) {
    // newStream already registers the stream as an indirect object of this PDF, unlike the page
    // dictionary, which needs makeIndirectObject below.
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, encode(content));
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/Parent", tree);
    page.replaceKey("/Contents", stream);
    page.replaceKey("/Resources", resources);
    QPDFObjectHandle box = QPDFObjectHandle::newArray();
    box.appendItem(QPDFObjectHandle::newInteger(0));
    box.appendItem(QPDFObjectHandle::newInteger(0));
    box.appendItem(QPDFObjectHandle::newReal(612.0, 1, true));
    box.appendItem(QPDFObjectHandle::newReal(792.0, 1, true));
    page.replaceKey("/MediaBox", box);
    kids.appendItem(pdf.makeIndirectObject(page));
  }
  // The tree is filled by hand as one flat level, so Count must equal the number of kids. A
  // document without pages gets an empty array and 0.
  tree.replaceKey("/Kids", kids);
  tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(kids.getArrayNItems())));

  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(document.title));
  info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(document.producer));
  pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));

  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.setStaticID(true);
  writer.setCompressStreams(true);
  writer.setMinimumPDFVersion("1.5");
  writer.write();
  // The buffer exists only after write() and belongs to the caller, so the bytes are copied out
  // before the unique_ptr frees it.
  std::unique_ptr<Buffer> buffer(writer.getBuffer());
  const auto* bytes = buffer->getBuffer();
  return std::vector<std::uint8_t>(bytes, bytes + buffer->getSize());
}

}  // namespace

std::expected<std::string, std::string> encode_content(const PageContent& page) {
  try {
    return encode(page);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::vector<std::uint8_t>, std::string> write_text_document(
    const TextDocument& document) {
  try {
    return write(document);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace fin_ingest::pdf_write
