#pragma once
// The part of Oracle's C interface (OCI) that the Oracle client uses,
// declared here from Oracle's public OCI reference and resolved at run time
// from libclntsh with dlopen, so the program builds and runs without the
// Oracle client installed. Only oci_client.cpp includes this.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::db::oracle::oci {

using sword = int;
using ub1 = unsigned char;
using ub2 = std::uint16_t;
using sb2 = std::int16_t;
using ub4 = std::uint32_t;
using sb4 = std::int32_t;
using ub8 = std::uint64_t;
using OraText = unsigned char;

// Every handle and descriptor is opaque to us.
using Handle = void;

// Return codes.
inline constexpr sword kSuccess = 0;
inline constexpr sword kSuccessWithInfo = 1;
inline constexpr sword kNoData = 100;
inline constexpr sword kError = -1;
inline constexpr sword kInvalidHandle = -2;
inline constexpr sword kNeedData = 99;

// Modes and flags.
inline constexpr ub4 kDefault = 0;
inline constexpr ub4 kThreaded = 0x1;
inline constexpr ub4 kObject = 0x2;
inline constexpr ub4 kNtvSyntax = 1;
inline constexpr ub4 kCredRdbms = 1;
inline constexpr ub2 kFetchNext = 0x02;

// Handle and descriptor types.
inline constexpr ub4 kHtypeEnv = 1;
inline constexpr ub4 kHtypeError = 2;
inline constexpr ub4 kHtypeSvcCtx = 3;
inline constexpr ub4 kHtypeStmt = 4;
inline constexpr ub4 kHtypeDescribe = 7;
inline constexpr ub4 kHtypeServer = 8;
inline constexpr ub4 kHtypeSession = 9;
inline constexpr ub4 kDtypeLob = 50;
inline constexpr ub4 kDtypeParam = 53;
inline constexpr ub4 kDtypeVector = 87;

// Attributes.
inline constexpr ub4 kAttrDataSize = 1;
inline constexpr ub4 kAttrDataType = 2;
inline constexpr ub4 kAttrName = 4;
inline constexpr ub4 kAttrServer = 6;
inline constexpr ub4 kAttrSession = 7;
inline constexpr ub4 kAttrTypeName = 8;
inline constexpr ub4 kAttrSchemaName = 9;
inline constexpr ub4 kAttrRowCount = 9;
inline constexpr ub4 kAttrParamCount = 18;
inline constexpr ub4 kAttrUsername = 22;
inline constexpr ub4 kAttrPassword = 23;
inline constexpr ub4 kAttrStmtType = 24;
inline constexpr ub4 kAttrRefTdo = 110;
inline constexpr ub4 kAttrParam = 124;
inline constexpr ub4 kAttrTypecode = 216;
inline constexpr ub4 kAttrNumTypeAttrs = 228;
inline constexpr ub4 kAttrUb8RowCount = 457;
inline constexpr ub4 kAttrCallTimeout = 531;
inline constexpr ub4 kAttrVectorDimension = 695;
inline constexpr ub4 kAttrCharsetForm = 32;

inline constexpr ub2 kStmtSelect = 1;

// What OCIDescribeAny is given and asked for.
inline constexpr ub1 kOtypeName = 1;
inline constexpr ub1 kPtypeType = 6;

// Type codes of a described type.
inline constexpr ub2 kTypecodeObject = 108;
inline constexpr ub2 kTypecodeNamedCollection = 122;

// Pinning a type descriptor for object fetches, and freeing the fetched
// instances: OCI_PIN_ANY, OCI_DURATION_SESSION, OCI_LOCK_NONE and
// OCI_OBJECTFREE_FORCE. The pin and lock options are C enums, passed as int.
inline constexpr int kPinAny = 3;
inline constexpr ub2 kDurationSession = 10;
inline constexpr int kLockNone = 1;
inline constexpr ub2 kObjectFreeForce = 0x0001;

// Indicator of a NULL bind or fetched value; also the top-level entry of an
// object's or collection's null structure when the whole instance is NULL.
inline constexpr sb2 kIndicatorNull = -1;
inline constexpr ub2 kCharsetAl32Utf8 = 873;
// Reading a LOB in pieces (OCI_FIRST_PIECE, OCI_NEXT_PIECE), and the
// character set form of a CLOB (SQLCS_IMPLICIT) or NCLOB (SQLCS_NCHAR).
inline constexpr ub1 kFirstPiece = 1;
inline constexpr ub1 kNextPiece = 2;
inline constexpr ub1 kCharsetFormImplicit = 1;
inline constexpr ub1 kCharsetFormNchar = 2;

// Data type codes, as describe reports them and as defines ask for them.
inline constexpr ub2 kSqltChr = 1;
inline constexpr ub2 kSqltNum = 2;
inline constexpr ub2 kSqltInt = 3;
inline constexpr ub2 kSqltFlt = 4;
inline constexpr ub2 kSqltStr = 5;
inline constexpr ub2 kSqltVnu = 6;
inline constexpr ub2 kSqltLng = 8;
inline constexpr ub2 kSqltRid = 11;
inline constexpr ub2 kSqltDat = 12;
inline constexpr ub2 kSqltBfloat = 21;
inline constexpr ub2 kSqltBdouble = 22;
inline constexpr ub2 kSqltBin = 23;
inline constexpr ub2 kSqltLbi = 24;
inline constexpr ub2 kSqltAfc = 96;
inline constexpr ub2 kSqltIbfloat = 100;
inline constexpr ub2 kSqltIbdouble = 101;
inline constexpr ub2 kSqltRdd = 104;
inline constexpr ub2 kSqltNty = 108;
inline constexpr ub2 kSqltRef = 110;
inline constexpr ub2 kSqltClob = 112;
inline constexpr ub2 kSqltBlob = 113;
inline constexpr ub2 kSqltBfile = 114;
inline constexpr ub2 kSqltRset = 116;
inline constexpr ub2 kSqltJson = 119;
inline constexpr ub2 kSqltVec = 127;
inline constexpr ub2 kTypeTimestamp = 180;
inline constexpr ub2 kTypeTimestampTz = 181;
inline constexpr ub2 kSqltTimestamp = 187;
inline constexpr ub2 kSqltTimestampTz = 188;
inline constexpr ub2 kTypeTimestampLtz = 231;
inline constexpr ub2 kSqltTimestampLtz = 232;
inline constexpr ub2 kSqltBol = 252;

// The entry points, filled by `load`.
struct Library {
  sword (*EnvNlsCreate)(Handle** env, ub4 mode, void* ctx, void* (*malloc_fn)(void*, std::size_t),
                        void* (*realloc_fn)(void*, void*, std::size_t), void (*free_fn)(void*, void*),
                        std::size_t extra, void** user_memory, ub2 charset, ub2 ncharset) = nullptr;
  sword (*HandleAlloc)(const Handle* parent, Handle** handle, ub4 type, std::size_t extra, void** user_memory) = nullptr;
  sword (*HandleFree)(Handle* handle, ub4 type) = nullptr;
  sword (*DescriptorAlloc)(const Handle* parent, Handle** descriptor, ub4 type, std::size_t extra,
                           void** user_memory) = nullptr;
  sword (*DescriptorFree)(Handle* descriptor, ub4 type) = nullptr;
  sword (*AttrSet)(Handle* target, ub4 target_type, void* value, ub4 size, ub4 attribute, Handle* error) = nullptr;
  sword (*AttrGet)(const Handle* target, ub4 target_type, void* value, ub4* size, ub4 attribute,
                   Handle* error) = nullptr;
  sword (*ServerAttach)(Handle* server, Handle* error, const OraText* link, sb4 link_length, ub4 mode) = nullptr;
  sword (*ServerDetach)(Handle* server, Handle* error, ub4 mode) = nullptr;
  sword (*SessionBegin)(Handle* service, Handle* error, Handle* session, ub4 credentials, ub4 mode) = nullptr;
  sword (*SessionEnd)(Handle* service, Handle* error, Handle* session, ub4 mode) = nullptr;
  sword (*StmtPrepare2)(Handle* service, Handle** statement, Handle* error, const OraText* text, ub4 length,
                        const OraText* key, ub4 key_length, ub4 language, ub4 mode) = nullptr;
  sword (*StmtRelease)(Handle* statement, Handle* error, const OraText* key, ub4 key_length, ub4 mode) = nullptr;
  sword (*StmtExecute)(Handle* service, Handle* statement, Handle* error, ub4 iterations, ub4 row_offset,
                       const Handle* snapshot_in, Handle* snapshot_out, ub4 mode) = nullptr;
  sword (*StmtFetch2)(Handle* statement, Handle* error, ub4 rows, ub2 orientation, sb4 offset, ub4 mode) = nullptr;
  sword (*ParamGet)(const Handle* handle, ub4 handle_type, Handle* error, void** parameter, ub4 position) = nullptr;
  sword (*BindByPos)(Handle* statement, Handle** bind, Handle* error, ub4 position, void* value, sb4 size, ub2 type,
                     void* indicator, ub2* length, ub2* code, ub4 max_array, ub4* current_array, ub4 mode) = nullptr;
  sword (*DescribeAny)(Handle* service, Handle* error, void* object, ub4 object_length, ub1 object_kind,
                       ub1 info_level, ub1 object_type, Handle* describe) = nullptr;
  sword (*DefineByPos)(Handle* statement, Handle** define, Handle* error, ub4 position, void* value, sb4 size,
                       ub2 type, void* indicator, ub2* length, ub2* code, ub4 mode) = nullptr;
  sword (*ErrorGet)(Handle* handle, ub4 record, OraText* sqlstate, sb4* code, OraText* buffer, ub4 size,
                    ub4 type) = nullptr;
  sword (*TransCommit)(Handle* service, Handle* error, ub4 flags) = nullptr;
  sword (*TransRollback)(Handle* service, Handle* error, ub4 flags) = nullptr;
  sword (*Break)(Handle* handle, Handle* error) = nullptr;
  sword (*Reset)(Handle* handle, Handle* error) = nullptr;
  sword (*LobGetLength2)(Handle* service, Handle* error, Handle* locator, ub8* length) = nullptr;
  // Polling reads only: no callback is ever passed.
  sword (*LobRead2)(Handle* service, Handle* error, Handle* locator, ub8* byte_amount, ub8* char_amount, ub8 offset,
                    void* buffer, ub8 buffer_length, ub1 piece, void* context, void* callback, ub2 charset,
                    ub1 charset_form) = nullptr;
  // Object columns: the define of a named type, the pin of its type
  // descriptor through a REF, and the fetched instances.
  sword (*DefineObject)(Handle* define, Handle* error, const Handle* type, void** value, ub4* value_size,
                        void** indicator, ub4* indicator_size) = nullptr;
  sword (*ObjectPin)(Handle* env, Handle* error, Handle* ref, Handle* complex_object, int pin_option, ub2 duration,
                     int lock_option, void** object) = nullptr;
  sword (*ObjectUnpin)(Handle* env, Handle* error, void* object) = nullptr;
  sword (*ObjectFree)(Handle* env, Handle* error, void* instance, ub2 flags) = nullptr;
  sword (*CollSize)(Handle* env, Handle* error, const void* collection, sb4* size) = nullptr;
};

// The loaded library, or nullptr with `problem` set to the sentence for the
// user. Loads once per process; thread-safe.
const Library* load(std::string& problem);

}  // namespace quorvel::db::oracle::oci
