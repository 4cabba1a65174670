// libxml2, loaded on first use: only the XML checks and the JUnit import use
// it, and linked it brings ICU's data, lzma and zlib into every process that
// creates an object. Include this instead of the <libxml/…> headers: the calls
// keep their names and go through the loaded library (xmlFree, a variable
// there, through its address). Every function used must be listed below; the
// class library is linked with -z defs, so one that is not fails the build.
#pragma once

#include <libxml/globals.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlschemas.h>

#include "platform/posix/dynamic_library.h"

// libxml2 reports a local file it cannot open with these two (exported, not
// declared in its public headers); the loader of xml_guard.cpp says the same.
extern "C" {
void __xmlIOErr(int domain, int code, const char* extra);
void __xmlLoaderErr(void* ctx, const char* msg, const char* filename);
}

#define GLIMRA_LIBXML2_FUNCTIONS(X) \
  X(__xmlIOErr) \
  X(__xmlLoaderErr) \
  X(__xmlStructuredError) \
  X(__xmlStructuredErrorContext) \
  X(xmlCanonicPath) \
  X(xmlCtxtReadIO) \
  X(xmlDocGetRootElement) \
  X(xmlFree) \
  X(xmlFreeDoc) \
  X(xmlFreeParserCtxt) \
  X(xmlFreeParserInputBuffer) \
  X(xmlFreeTextReader) \
  X(xmlGetDocEntity) \
  X(xmlGetExternalEntityLoader) \
  X(xmlGetLineNo) \
  X(xmlHasProp) \
  X(xmlNewIOInputStream) \
  X(xmlNewParserCtxt) \
  X(xmlParserGetDirectory) \
  X(xmlParserInputBufferCreateIO) \
  X(xmlReaderForIO) \
  X(xmlSchemaFree) \
  X(xmlSchemaFreeParserCtxt) \
  X(xmlSchemaFreeValidCtxt) \
  X(xmlSchemaNewDocParserCtxt) \
  X(xmlSchemaNewValidCtxt) \
  X(xmlSchemaParse) \
  X(xmlSchemaSetParserStructuredErrors) \
  X(xmlSchemaSetValidStructuredErrors) \
  X(xmlSetExternalEntityLoader) \
  X(xmlSetStructuredErrorFunc) \
  X(xmlStrdup) \
  X(xmlTextReaderConstLocalName) \
  X(xmlTextReaderConstValue) \
  X(xmlTextReaderCurrentNode) \
  X(xmlTextReaderDepth) \
  X(xmlTextReaderGetAttribute) \
  X(xmlTextReaderGetParserColumnNumber) \
  X(xmlTextReaderGetParserLineNumber) \
  X(xmlTextReaderIsEmptyElement) \
  X(xmlTextReaderNodeType) \
  X(xmlTextReaderRead) \
  X(xmlTextReaderSchemaValidateCtxt) \
  X(xmlTextReaderSetStructuredErrorHandler) \
  X(xmlURIUnescapeString)

namespace glimra::platform {

struct LibxmlApi {
  GLIMRA_LIBXML2_FUNCTIONS(GLIMRA_LAZY_POINTER)
};

namespace detail {
extern LazyLibrary<LibxmlApi> library_libxml;
}  // namespace detail

// The loaded library; raises AutomationError 48 ("Error in loading DLL") when
// it or one of the functions is missing.
inline const LibxmlApi& Libxml() { return detail::library_libxml.Get(); }

}  // namespace glimra::platform

#ifndef GLIMRA_LAZY_LOADER
#define __xmlIOErr (::glimra::platform::Libxml().__xmlIOErr)
#define __xmlLoaderErr (::glimra::platform::Libxml().__xmlLoaderErr)
#define __xmlStructuredError (::glimra::platform::Libxml().__xmlStructuredError)
#define __xmlStructuredErrorContext (::glimra::platform::Libxml().__xmlStructuredErrorContext)
#define xmlCanonicPath (::glimra::platform::Libxml().xmlCanonicPath)
#define xmlCtxtReadIO (::glimra::platform::Libxml().xmlCtxtReadIO)
#define xmlDocGetRootElement (::glimra::platform::Libxml().xmlDocGetRootElement)
#define xmlFree (*::glimra::platform::Libxml().xmlFree)
#define xmlFreeDoc (::glimra::platform::Libxml().xmlFreeDoc)
#define xmlFreeParserCtxt (::glimra::platform::Libxml().xmlFreeParserCtxt)
#define xmlFreeParserInputBuffer (::glimra::platform::Libxml().xmlFreeParserInputBuffer)
#define xmlFreeTextReader (::glimra::platform::Libxml().xmlFreeTextReader)
#define xmlGetDocEntity (::glimra::platform::Libxml().xmlGetDocEntity)
#define xmlGetExternalEntityLoader (::glimra::platform::Libxml().xmlGetExternalEntityLoader)
#define xmlGetLineNo (::glimra::platform::Libxml().xmlGetLineNo)
#define xmlHasProp (::glimra::platform::Libxml().xmlHasProp)
#define xmlNewIOInputStream (::glimra::platform::Libxml().xmlNewIOInputStream)
#define xmlNewParserCtxt (::glimra::platform::Libxml().xmlNewParserCtxt)
#define xmlParserGetDirectory (::glimra::platform::Libxml().xmlParserGetDirectory)
#define xmlParserInputBufferCreateIO (::glimra::platform::Libxml().xmlParserInputBufferCreateIO)
#define xmlReaderForIO (::glimra::platform::Libxml().xmlReaderForIO)
#define xmlSchemaFree (::glimra::platform::Libxml().xmlSchemaFree)
#define xmlSchemaFreeParserCtxt (::glimra::platform::Libxml().xmlSchemaFreeParserCtxt)
#define xmlSchemaFreeValidCtxt (::glimra::platform::Libxml().xmlSchemaFreeValidCtxt)
#define xmlSchemaNewDocParserCtxt (::glimra::platform::Libxml().xmlSchemaNewDocParserCtxt)
#define xmlSchemaNewValidCtxt (::glimra::platform::Libxml().xmlSchemaNewValidCtxt)
#define xmlSchemaParse (::glimra::platform::Libxml().xmlSchemaParse)
#define xmlSchemaSetParserStructuredErrors (::glimra::platform::Libxml().xmlSchemaSetParserStructuredErrors)
#define xmlSchemaSetValidStructuredErrors (::glimra::platform::Libxml().xmlSchemaSetValidStructuredErrors)
#define xmlSetExternalEntityLoader (::glimra::platform::Libxml().xmlSetExternalEntityLoader)
#define xmlSetStructuredErrorFunc (::glimra::platform::Libxml().xmlSetStructuredErrorFunc)
#define xmlStrdup (::glimra::platform::Libxml().xmlStrdup)
#define xmlTextReaderConstLocalName (::glimra::platform::Libxml().xmlTextReaderConstLocalName)
#define xmlTextReaderConstValue (::glimra::platform::Libxml().xmlTextReaderConstValue)
#define xmlTextReaderCurrentNode (::glimra::platform::Libxml().xmlTextReaderCurrentNode)
#define xmlTextReaderDepth (::glimra::platform::Libxml().xmlTextReaderDepth)
#define xmlTextReaderGetAttribute (::glimra::platform::Libxml().xmlTextReaderGetAttribute)
#define xmlTextReaderGetParserColumnNumber (::glimra::platform::Libxml().xmlTextReaderGetParserColumnNumber)
#define xmlTextReaderGetParserLineNumber (::glimra::platform::Libxml().xmlTextReaderGetParserLineNumber)
#define xmlTextReaderIsEmptyElement (::glimra::platform::Libxml().xmlTextReaderIsEmptyElement)
#define xmlTextReaderNodeType (::glimra::platform::Libxml().xmlTextReaderNodeType)
#define xmlTextReaderRead (::glimra::platform::Libxml().xmlTextReaderRead)
#define xmlTextReaderSchemaValidateCtxt (::glimra::platform::Libxml().xmlTextReaderSchemaValidateCtxt)
#define xmlTextReaderSetStructuredErrorHandler (::glimra::platform::Libxml().xmlTextReaderSetStructuredErrorHandler)
#define xmlURIUnescapeString (::glimra::platform::Libxml().xmlURIUnescapeString)
#endif
