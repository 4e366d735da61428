#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

// PDF files with image objects for tests, made through qpdf here: streams with the dictionary
// given as PDF text, pages naming them as XObjects, written without touching any stream.
namespace fin_ingest::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes deflated(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

inline Bytes inflated(const Bytes& data) {
  Bytes out(1 << 20);
  uLongf size = out.size();
  if (uncompress(out.data(), &size, data.data(), static_cast<uLong>(data.size())) != Z_OK) {
    return {};
  }
  out.resize(size);
  return out;
}

class PdfBuilder {
 public:
  PdfBuilder() {
    pdf_.setSuppressWarnings(true);
    pdf_.emptyPDF();
  }

  QPDF& pdf() { return pdf_; }

  // An indirect stream; gives its reference as PDF text ("5 0 R").
  std::string stream(const std::string& dict, const Bytes& data) {
    QPDFObjectHandle stream =
        QPDFObjectHandle::newStream(&pdf_, std::string(data.begin(), data.end()));
    stream.replaceDict(QPDFObjectHandle::parse(&pdf_, dict));
    return std::to_string(stream.getObjectID()) + " 0 R";
  }

  // A page whose resources name the given XObject references as /Im0, /Im1, ...
  QPDFObjectHandle page(const std::vector<std::string>& images, const std::string& extra = "") {
    std::string xobjects;
    for (std::size_t i = 0; i < images.size(); ++i) {
      xobjects += " /Im" + std::to_string(i) + " " + images[i];
    }
    QPDFObjectHandle page = pdf_.makeIndirectObject(QPDFObjectHandle::parse(
        &pdf_, "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /XObject <<" + xobjects +
                   " >> >> " + extra + " >>"));
    QPDFPageDocumentHelper(pdf_).addPage(QPDFPageObjectHelper(page), false);
    return page;
  }

  Bytes bytes() {
    QPDFWriter writer(pdf_);
    writer.setOutputMemory();
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(false);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return Bytes(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
  }

 private:
  QPDF pdf_;
};

}  // namespace fin_ingest::testing
