#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tiny_gltf.h>

// glTF 2.0 on tinygltf: parsing of the text and binary forms, our own validation, and accessor readers that
// honour strides, component types, normalised integers and sparse storage. Nothing here touches the file
// system: external buffers come through the caller's reader, and images are left undecoded.

// Reads an external buffer named by a URI (already percent-decoded); false with a reason when it will not.
using GltfUriReader = std::function<bool(const std::string& uri, std::vector<unsigned char>& out, std::string& error)>;

// The reason gltfParse gives when the JSON text does not parse; the caller may find its line and column.
constexpr const char* kGltfInvalidJson = "it is not valid JSON";
// The JSON text of a text file, or of a binary file's first chunk (as far as the file holds it).
std::string_view gltfDocumentText(const uint8_t* data, size_t size);

// False with a reason when the bytes do not parse or are not glTF 2.0 (1.0 files, text or binary, are named so, and
// a version that is not text), a binary file's header does not agree with its size,
// the file requires an extension, or a buffer cannot be read. Images given as data URIs keep their encoded bytes in
// `image`. `notes`, when given, receives each value of the wrong JSON type where an index or a list belongs,
// which the parser passes over.
bool gltfParse(const uint8_t* data, size_t size, const GltfUriReader& readUri, tinygltf::Model& model,
               std::string& error, std::vector<std::string>* notes = nullptr);
// Everything the importers index is in range: views inside buffers, accessors inside views, sparse indices
// increasing and inside their accessor, accessor types fit for their use, indices below their primitive's vertex
// count, nodes forming a forest.
bool gltfValidate(const tinygltf::Model& model, std::string& error);

// Components of an accessor type (SCALAR 1 ... MAT4 16); 0 for an unknown type.
int32_t gltfComponentCount(int32_t type);
// Refused URIs: absolute, with a ".." part, or holding NUL or control characters.
bool gltfUriSafe(const std::string& decodedUri);

// count x components floats, sparse values applied; returns the floats written (at most `floats`). The whole and
// index reads take time in proportion to the elements read plus the sparse entries.
size_t gltfAccessorUnpackFloats(const tinygltf::Model& model, const tinygltf::Accessor& accessor, float* out,
                                size_t floats);
// count x components integers as gltfAccessorReadUint reads them; returns the values written (at most `values`).
size_t gltfAccessorUnpackUints(const tinygltf::Model& model, const tinygltf::Accessor& accessor, uint32_t* out,
                               size_t values);
// Element i as up to n values; missing components and elements outside the accessor read as zero (false).
bool gltfAccessorReadFloat(const tinygltf::Model& model, const tinygltf::Accessor& accessor, size_t i, float* out,
                           int32_t n);
// Integer components as they are (negative ones as 0), float components as 0.
bool gltfAccessorReadUint(const tinygltf::Model& model, const tinygltf::Accessor& accessor, size_t i, uint32_t* out,
                          int32_t n);
// The first `count` indices (at most the accessor's count) plus offset; returns the indices written.
size_t gltfAccessorUnpackIndices(const tinygltf::Model& model, const tinygltf::Accessor& accessor, uint32_t* out,
                                 size_t count, uint32_t offset);
uint32_t gltfAccessorReadIndex(const tinygltf::Model& model, const tinygltf::Accessor& accessor, size_t i);
