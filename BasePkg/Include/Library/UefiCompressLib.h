// The UEFI compression format (the UEFI specification's compression
// algorithm: LZ77 over an 8 KiB window with block-wise Huffman coding),
// written and read.
//
// A compressed buffer starts with UINT32 CompressedSize (the bytes after
// this 8-byte header) and UINT32 OriginalSize, little-endian; the bit
// stream follows, most significant bit first in each byte.
//
// The encoder allocates its working memory through MemoryAllocationLib
// (AllocateClearedPool and ReleasePool); a build tool that links it outside
// the firmware provides those two. The decoder allocates nothing: its
// working memory is the caller's scratch buffer. Encoder and decoder share
// no code, so that each checks the other.
#pragma once

#include <Base.h>

// Compresses SourceSize bytes of Source into Destination, header included.
// RETURN_SUCCESS with *DestinationSize the compressed length;
// RETURN_BUFFER_TOO_SMALL with *DestinationSize the length needed (nothing
// is written beyond the buffer given; Destination may be NULL with a size of
// 0); RETURN_OUT_OF_RESOURCES when the working memory cannot be had;
// RETURN_INVALID_PARAMETER for an input of 4 GiB or more.
EFIAPI RETURN_STATUS CompressBuffer(const VOID *Source, UINT64 SourceSize, VOID *Destination,
                                    UINT64 *DestinationSize);

// The sizes a decompression of the SourceSize bytes at Source needs: the
// original size from the header, and the scratch size. RETURN_INVALID_PARAMETER
// when the source is shorter than the header or than the header says.
EFIAPI RETURN_STATUS UefiDecompressGetInfo(const VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize,
                                           UINT32 *ScratchSize);

// Decompresses the SourceSize bytes at Source into Destination, which holds
// DestinationSize bytes (at least the original size), using Scratch of the
// size GetInfo reported. RETURN_INVALID_PARAMETER for data that is not a
// well-formed compressed stream (a bad code table, a copy from before the
// start, a stream that ends early) or buffers that are too small; nothing is
// read or written outside the buffers given.
EFIAPI RETURN_STATUS UefiDecompress(const VOID *Source, UINT32 SourceSize, VOID *Destination,
                                    UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize);
