#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/app_error.hpp"
#include "db/oracle/oci_library.hpp"
#include "db/oracle/oracle_client.hpp"
#include "db/oracle/oracle_values.hpp"

namespace quorvel::db::oracle {
namespace oci {
namespace {

template <typename Fn>
bool resolve(void* library, const char* name, Fn& target, std::string& missing) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    if (missing.empty()) missing = name;
    return false;
  }
  target = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace

const Library* load(std::string& problem) {
  static std::once_flag once;
  static Library library;
  static const Library* loaded = nullptr;
  static std::string load_problem;
  std::call_once(once, [] {
    std::vector<std::string> candidates;
    if (const char* home = std::getenv("ORACLE_HOME"); home != nullptr && *home != '\0')
      candidates.push_back(std::string(home) + "/lib/libclntsh.so");
    for (const char* name : {"libclntsh.so", "libclntsh.so.23.1", "libclntsh.so.21.1", "libclntsh.so.19.1",
                             "libclntsh.so.18.1", "libclntsh.so.12.1"})
      candidates.emplace_back(name);
    void* handle = nullptr;
    for (const std::string& candidate : candidates) {
      handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle != nullptr) break;
    }
    if (handle == nullptr) {
      load_problem = std::string(kOracleClientMissing);
      return;
    }
    std::string missing;
    resolve(handle, "OCIEnvNlsCreate", library.EnvNlsCreate, missing);
    resolve(handle, "OCIHandleAlloc", library.HandleAlloc, missing);
    resolve(handle, "OCIHandleFree", library.HandleFree, missing);
    resolve(handle, "OCIDescriptorAlloc", library.DescriptorAlloc, missing);
    resolve(handle, "OCIDescriptorFree", library.DescriptorFree, missing);
    resolve(handle, "OCIAttrSet", library.AttrSet, missing);
    resolve(handle, "OCIAttrGet", library.AttrGet, missing);
    resolve(handle, "OCIServerAttach", library.ServerAttach, missing);
    resolve(handle, "OCIServerDetach", library.ServerDetach, missing);
    resolve(handle, "OCISessionBegin", library.SessionBegin, missing);
    resolve(handle, "OCISessionEnd", library.SessionEnd, missing);
    resolve(handle, "OCIStmtPrepare2", library.StmtPrepare2, missing);
    resolve(handle, "OCIStmtRelease", library.StmtRelease, missing);
    resolve(handle, "OCIStmtExecute", library.StmtExecute, missing);
    resolve(handle, "OCIStmtFetch2", library.StmtFetch2, missing);
    resolve(handle, "OCIParamGet", library.ParamGet, missing);
    resolve(handle, "OCIBindByPos", library.BindByPos, missing);
    resolve(handle, "OCIDescribeAny", library.DescribeAny, missing);
    resolve(handle, "OCIDefineByPos", library.DefineByPos, missing);
    resolve(handle, "OCIErrorGet", library.ErrorGet, missing);
    resolve(handle, "OCITransCommit", library.TransCommit, missing);
    resolve(handle, "OCITransRollback", library.TransRollback, missing);
    resolve(handle, "OCIBreak", library.Break, missing);
    resolve(handle, "OCIReset", library.Reset, missing);
    resolve(handle, "OCILobGetLength2", library.LobGetLength2, missing);
    resolve(handle, "OCILobRead2", library.LobRead2, missing);
    resolve(handle, "OCIDefineObject", library.DefineObject, missing);
    resolve(handle, "OCIObjectPin", library.ObjectPin, missing);
    resolve(handle, "OCIObjectUnpin", library.ObjectUnpin, missing);
    resolve(handle, "OCIObjectFree", library.ObjectFree, missing);
    resolve(handle, "OCICollSize", library.CollSize, missing);
    if (!missing.empty()) {
      load_problem = "The Oracle client library that was found is too old: it has no " + missing +
                     "; install Oracle Instant Client 12.2 or later";
      return;
    }
    loaded = &library;
  });
  problem = load_problem;
  return loaded;
}

}  // namespace oci

namespace {

using namespace oci;

// Date and time columns are fetched as text in these fixed forms and then
// read back into fields, which keeps the client free of OCI's date API.
// The signed year (SYYYY: " 2024", "-4712") keeps the dates before year 1,
// which YYYY prints as if they came after it.
constexpr std::string_view kSessionFormats =
    "ALTER SESSION SET NLS_DATE_FORMAT = 'SYYYY-MM-DD HH24:MI:SS' NLS_TIMESTAMP_FORMAT = 'SYYYY-MM-DD "
    "HH24:MI:SS.FF6' NLS_TIMESTAMP_TZ_FORMAT = 'SYYYY-MM-DD HH24:MI:SS.FF6 TZH:TZM' NLS_NUMERIC_CHARACTERS = '.,'";

struct Column {
  std::string name;
  ub2 type = 0;
  ub4 size = 0;
  // Objects and REFs: the type; for objects also whether it is a VARRAY or
  // nested table, and its attribute count.
  OracleObjectType object_type;
  // Objects whose type descriptor is pinned are fetched into the object
  // cache: `object` and `object_null` point at the instance of the current
  // row and its null structure, both allocated by the fetch.
  Handle* tdo = nullptr;
  void* object = nullptr;
  void* object_null = nullptr;
  // Fetch buffers.
  std::vector<char> buffer;
  sb2 indicator = 0;
  ub2 length = 0;
  Handle* locator = nullptr;  // LOB locator or vector descriptor
  ub1 charset_form = kCharsetFormImplicit;  // of a CLOB column: NCLOB is kCharsetFormNchar
  Handle* cursor = nullptr;   // statement handle of a REF CURSOR column
  double number = 0;
  sb4 integer = 0;
  bool defined = false;
};

// A bound value's storage, kept alive until the statement has run.
struct BindSlot {
  sb2 indicator = 0;
  std::int64_t integer = 0;
  double real = 0;
};

void parse_date_fields(const std::string& text, OracleValue& value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%n", &year, &month, &day, &hour, &minute, &second, &consumed) < 6) {
    value.kind = OracleValueKind::kText;
    value.text = text;
    return;
  }
  value.year = year;
  value.month = month;
  value.day = day;
  value.hour = hour;
  value.minute = minute;
  value.second = second;
  const char* rest = text.c_str() + consumed;
  if (*rest == '.') {
    unsigned micros = 0;
    int used = 0;
    std::sscanf(rest + 1, "%6u%n", &micros, &used);
    value.micros = micros;
    rest += 1 + used;
  }
  int tz_hours = 0, tz_minutes = 0;
  if (std::sscanf(rest, " %d:%d", &tz_hours, &tz_minutes) == 2) {
    value.tz_hours = tz_hours;
    value.tz_minutes = tz_hours < 0 || (tz_hours == 0 && std::strchr(rest, '-') != nullptr) ? -tz_minutes : tz_minutes;
  }
}

// An extended ROWID read back into its four numbers.
bool parse_rowid(const std::string& text, OracleValue& value) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() != 18) return false;
  const int widths[4] = {6, 3, 6, 3};
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    std::uint32_t number = 0;
    for (int i = 0; i < widths[part]; ++i, ++pos) {
      auto digit = kDigits.find(text[pos]);
      if (digit == std::string_view::npos) return false;
      number = (number << 6) | static_cast<std::uint32_t>(digit);
    }
    value.rowid_parts[part] = number;
  }
  return true;
}

// What a fetch left in a column's buffer, cut to the length it reported.
std::string fetched_text(const Column& column) {
  if (column.buffer.empty()) return std::string();
  return std::string(column.buffer.data(), std::min<std::size_t>(column.length, column.buffer.size()));
}

// A REF column is described, not fetched: it shows as its target type.
OracleValue reference_value(const OracleObjectType& type) {
  return OracleValue{.kind = OracleValueKind::kObject, .text = "REF " + type.name};
}

// A NUMBER fetched as VARNUM: a length byte, then the NUMBER's bytes. Bytes
// that do not decode leave the value NULL.
OracleValue number_value(const std::vector<char>& buffer) {
  OracleValue value;
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
  const std::size_t length = std::min<std::size_t>(bytes[0], buffer.size() - 1);
  if (auto number = oracle_number_from_bytes({bytes + 1, length})) {
    value.kind = OracleValueKind::kNumber;
    value.text = std::move(number->text);
    value.max_negative = number->max_negative;
  }
  return value;
}

// A value of a column of SQL type `type` that was fetched as text (or as
// raw bytes for RAW and LONG RAW).
OracleValue value_from_text(ub2 type, std::string text) {
  OracleValue value;
  switch (type) {
    case kSqltBin:
    case kSqltLbi:
      value.kind = OracleValueKind::kBytes;
      value.text = std::move(text);
      return value;
    case kSqltDat:
      value.kind = OracleValueKind::kDate;
      parse_date_fields(text, value);
      return value;
    case kTypeTimestamp:
    case kTypeTimestampTz:
    case kTypeTimestampLtz:
    case kSqltTimestamp:
    case kSqltTimestampTz:
    case kSqltTimestampLtz:
      value.kind = OracleValueKind::kTimestamp;
      value.zoned = type == kTypeTimestampTz || type == kSqltTimestampTz;
      parse_date_fields(text, value);
      return value;
    case kSqltRid:
    case kSqltRdd:
      value.kind = OracleValueKind::kRowId;
      if (!parse_rowid(text, value)) {
        value.kind = OracleValueKind::kText;
        value.text = std::move(text);
      }
      return value;
    case kSqltJson:
      value.kind = OracleValueKind::kJson;
      value.text = std::move(text);
      return value;
    default:
      value.kind = OracleValueKind::kText;
      value.text = std::move(text);
      return value;
  }
}

class OciSession : public OracleSession {
 public:
  explicit OciSession(const Library& oci) : oci_(oci) {}
  OciSession(const OciSession&) = delete;
  OciSession& operator=(const OciSession&) = delete;

  // Separate from the constructor so that the destructor releases whatever
  // a failed connect had already built.
  void connect(const OracleSettings& settings) {
    if (oci_.EnvNlsCreate(&env_, kThreaded | kObject, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                          kCharsetAl32Utf8, kCharsetAl32Utf8) != kSuccess || env_ == nullptr)
      throw OracleError(0, "The Oracle client could not create its environment");
    alloc(env_, &error_, kHtypeError);
    alloc(env_, &server_, kHtypeServer);
    std::string descriptor = oracle_connect_descriptor(settings);
    check(oci_.ServerAttach(server_, error_, reinterpret_cast<const OraText*>(descriptor.data()),
                            static_cast<sb4>(descriptor.size()), kDefault));
    attached_ = true;
    alloc(env_, &service_, kHtypeSvcCtx);
    check(oci_.AttrSet(service_, kHtypeSvcCtx, server_, 0, kAttrServer, error_));
    alloc(env_, &session_, kHtypeSession);
    set_text(session_, kHtypeSession, settings.username, kAttrUsername);
    set_text(session_, kHtypeSession, settings.password, kAttrPassword);
    check(oci_.SessionBegin(service_, error_, session_, kCredRdbms, kDefault));
    begun_ = true;
    check(oci_.AttrSet(service_, kHtypeSvcCtx, session_, 0, kAttrSession, error_));
    execute(kSessionFormats);
  }

  ~OciSession() override {
    if (begun_) oci_.SessionEnd(service_, error_, session_, kDefault);
    if (attached_) oci_.ServerDetach(server_, error_, kDefault);
    if (session_) oci_.HandleFree(session_, kHtypeSession);
    if (service_) oci_.HandleFree(service_, kHtypeSvcCtx);
    if (server_) oci_.HandleFree(server_, kHtypeServer);
    if (error_) oci_.HandleFree(error_, kHtypeError);
    if (env_) oci_.HandleFree(env_, kHtypeEnv);
  }

  void set_call_timeout(std::uint32_t millis) override {
    ub4 value = millis;
    // Clients before 18c lack the attribute; their calls then run unbounded
    // and only a cancel stops them.
    oci_.AttrSet(service_, kHtypeSvcCtx, &value, 0, kAttrCallTimeout, error_);
  }

  void query_each(std::string_view sql, OracleRowReceiver& receiver) override {
    Statement statement(*this, sql);
    check(oci_.StmtExecute(service_, statement.handle, error_, 0, 0, nullptr, nullptr, kDefault));
    ub4 count = 0;
    check(oci_.AttrGet(statement.handle, kHtypeStmt, &count, nullptr, kAttrParamCount, error_));
    std::vector<Column> columns(count);
    ColumnRelease release{*this, columns};
    std::vector<std::string> names;
    for (ub4 i = 0; i < count; ++i) {
      describe(statement.handle, i + 1, columns[i]);
      define(statement.handle, i + 1, columns[i]);
      names.push_back(columns[i].name);
    }
    receiver.on_columns(names);
    const bool contents = receiver.wants_lob_contents();
    for (;;) {
      sword rc = oci_.StmtFetch2(statement.handle, error_, 1, kFetchNext, 0, kDefault);
      if (rc == kNoData) break;
      if (rc != kSuccess && rc != kSuccessWithInfo) throw_error(rc);
      std::vector<OracleValue> row;
      row.reserve(columns.size());
      for (Column& column : columns) row.push_back(read(column, contents));
      if (!receiver.on_row(std::move(row))) break;
    }
  }

  std::uint64_t execute(std::string_view sql) override { return execute_bound(sql, {}); }

  std::uint64_t execute_bound(std::string_view sql, const std::vector<BoundValue>& params) override {
    Statement statement(*this, sql);
    std::vector<BindSlot> slots(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) bind(statement.handle, static_cast<ub4>(i + 1), params[i], slots[i]);
    // A query run here is executed without fetching: OCI refuses a fetch
    // without defines, and only the statement's effect matters.
    ub2 type = 0;
    oci_.AttrGet(statement.handle, kHtypeStmt, &type, nullptr, kAttrStmtType, error_);
    const ub4 iterations = type == kStmtSelect ? 0 : 1;
    check(oci_.StmtExecute(service_, statement.handle, error_, iterations, 0, nullptr, nullptr, kDefault));
    ub8 rows = 0;
    if (oci_.AttrGet(statement.handle, kHtypeStmt, &rows, nullptr, kAttrUb8RowCount, error_) != kSuccess) {
      ub4 small = 0;
      oci_.AttrGet(statement.handle, kHtypeStmt, &small, nullptr, kAttrRowCount, error_);
      rows = small;
    }
    return rows;
  }

  void commit() override { check(oci_.TransCommit(service_, error_, kDefault)); }
  void rollback() override { check(oci_.TransRollback(service_, error_, kDefault)); }

  void cancel() noexcept override {
    if (oci_.Break(service_, error_) == kSuccess) oci_.Reset(service_, error_);
  }

 private:
  // Frees what the defines of one query hold once it ends, also when a
  // fetch throws: descriptors, cursor handles, the object instance still
  // held and the pins on type descriptors.
  struct ColumnRelease {
    OciSession& session;
    std::vector<Column>& columns;
    ~ColumnRelease() {
      for (Column& column : columns) {
        const Library& oci = session.oci_;
        if (column.locator) oci.DescriptorFree(column.locator, column.type == kSqltVec ? kDtypeVector : kDtypeLob);
        if (column.cursor) oci.HandleFree(column.cursor, kHtypeStmt);
        session.free_object(column);
        if (column.tdo) oci.ObjectUnpin(session.env_, session.error_, column.tdo);
      }
    }
  };

  struct Statement {
    OciSession& session;
    Handle* handle = nullptr;
    Statement(OciSession& owner, std::string_view sql) : session(owner) {
      session.check(session.oci_.StmtPrepare2(session.service_, &handle, session.error_,
                                              reinterpret_cast<const OraText*>(sql.data()),
                                              static_cast<ub4>(sql.size()), nullptr, 0, kNtvSyntax, kDefault));
    }
    ~Statement() {
      if (handle) session.oci_.StmtRelease(handle, session.error_, nullptr, 0, kDefault);
    }
  };

  // Binds one value by position in the form oracle_bind_of chooses: text
  // as UTF-8 characters (the environment's character set is AL32UTF8),
  // integers as 8-byte integers, reals as binary doubles, NULL through the
  // indicator.
  void bind(Handle* statement, ub4 position, const BoundValue& param, BindSlot& slot) {
    const OracleBind form = oracle_bind_of(param, position);
    void* value = nullptr;
    sb4 size = 0;
    ub2 type = kSqltChr;
    switch (form.form) {
      case OracleBindForm::kNull:
        slot.indicator = kIndicatorNull;
        break;
      case OracleBindForm::kInteger:
        slot.integer = form.integer;
        value = &slot.integer;
        size = sizeof(slot.integer);
        type = kSqltInt;
        break;
      case OracleBindForm::kDouble:
        slot.real = form.real;
        value = &slot.real;
        size = sizeof(slot.real);
        type = kSqltBdouble;
        break;
      case OracleBindForm::kText:
        value = const_cast<char*>(param.text.data());
        size = static_cast<sb4>(param.text.size());
        // Past the VARCHAR2 limit the text goes as LONG, which a CLOB accepts.
        type = param.text.size() > 32'767 ? kSqltLng : kSqltChr;
        break;
    }
    Handle* handle = nullptr;
    check(oci_.BindByPos(statement, &handle, error_, position, value, size, type, &slot.indicator, nullptr, nullptr, 0,
                         nullptr, kDefault));
  }

  void alloc(Handle* parent, Handle** handle, ub4 type) {
    if (oci_.HandleAlloc(parent, handle, type, 0, nullptr) != kSuccess)
      throw OracleError(0, "The Oracle client could not allocate a handle");
  }

  void set_text(Handle* target, ub4 type, const std::string& text, ub4 attribute) {
    check(oci_.AttrSet(target, type, const_cast<char*>(text.data()), static_cast<ub4>(text.size()), attribute, error_));
  }

  void check(sword rc) {
    if (rc != kSuccess && rc != kSuccessWithInfo) throw_error(rc);
  }

  [[noreturn]] void throw_error(sword rc) {
    sb4 code = 0;
    OraText buffer[2048] = {};
    if (rc == kInvalidHandle || oci_.ErrorGet(error_, 1, nullptr, &code, buffer, sizeof(buffer), kHtypeError) != kSuccess)
      throw OracleError(0, "The Oracle client reported an error without a message");
    std::string message(reinterpret_cast<const char*>(buffer));
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    throw OracleError(code, message);
  }

  void describe(Handle* statement, ub4 position, Column& column) {
    void* parameter = nullptr;
    check(oci_.ParamGet(statement, kHtypeStmt, error_, &parameter, position));
    OraText* name = nullptr;
    ub4 name_length = 0;
    check(oci_.AttrGet(parameter, kDtypeParam, &name, &name_length, kAttrName, error_));
    column.name.assign(reinterpret_cast<const char*>(name), name_length);
    check(oci_.AttrGet(parameter, kDtypeParam, &column.type, nullptr, kAttrDataType, error_));
    ub2 size = 0;
    oci_.AttrGet(parameter, kDtypeParam, &size, nullptr, kAttrDataSize, error_);
    column.size = size;
    if (column.type == kSqltClob) {
      ub1 form = kCharsetFormImplicit;
      if (oci_.AttrGet(parameter, kDtypeParam, &form, nullptr, kAttrCharsetForm, error_) == kSuccess)
        column.charset_form = form;
    }
    if (column.type == kSqltNty || column.type == kSqltRef) {
      OraText* type_name = nullptr;
      ub4 type_length = 0;
      if (oci_.AttrGet(parameter, kDtypeParam, &type_name, &type_length, kAttrTypeName, error_) == kSuccess)
        column.object_type.name.assign(reinterpret_cast<const char*>(type_name), type_length);
      OraText* schema = nullptr;
      ub4 schema_length = 0;
      std::string schema_name;
      if (oci_.AttrGet(parameter, kDtypeParam, &schema, &schema_length, kAttrSchemaName, error_) == kSuccess)
        schema_name.assign(reinterpret_cast<const char*>(schema), schema_length);
      if (column.type == kSqltNty && describe_type(schema_name, column)) pin_type(parameter, column);
    }
    oci_.DescriptorFree(parameter, kDtypeParam);
  }

  // The type of an object column: its attribute count, and whether it is a
  // collection. True when it is an object type or a collection, which are
  // the types whose instances are fetched; other named types (XMLTYPE,
  // ANYDATA and the like) and types that cannot be described (no privilege
  // on them) are only shown by name, with a count of 0.
  bool describe_type(const std::string& schema, Column& column) {
    if (column.object_type.name.empty()) return false;
    std::string name = schema.empty() ? column.object_type.name : schema + "." + column.object_type.name;
    Handle* describe = nullptr;
    if (oci_.HandleAlloc(env_, &describe, kHtypeDescribe, 0, nullptr) != kSuccess) return false;
    bool fetchable = false;
    if (oci_.DescribeAny(service_, error_, name.data(), static_cast<ub4>(name.size()), kOtypeName, 0, kPtypeType,
                         describe) == kSuccess) {
      void* type = nullptr;
      ub2 code = 0;
      ub2 attributes = 0;
      if (oci_.AttrGet(describe, kHtypeDescribe, &type, nullptr, kAttrParam, error_) == kSuccess && type != nullptr &&
          oci_.AttrGet(type, kDtypeParam, &code, nullptr, kAttrTypecode, error_) == kSuccess) {
        column.object_type.collection = code == kTypecodeNamedCollection;
        if (oci_.AttrGet(type, kDtypeParam, &attributes, nullptr, kAttrNumTypeAttrs, error_) == kSuccess)
          column.object_type.attributes = attributes;
        fetchable = code == kTypecodeObject || code == kTypecodeNamedCollection;
      }
    }
    oci_.HandleFree(describe, kHtypeDescribe);
    return fetchable;
  }

  // Pins the type descriptor of an object column through the REF that its
  // select-list parameter carries (this also covers quoted mixed-case type
  // names, which a look-up by name would need upper-case). The pin lasts
  // until the query ends. When it fails the column is left undefined and
  // shows as its description.
  void pin_type(void* parameter, Column& column) {
    Handle* ref = nullptr;
    if (oci_.AttrGet(parameter, kDtypeParam, &ref, nullptr, kAttrRefTdo, error_) != kSuccess || ref == nullptr) return;
    void* tdo = nullptr;
    if (oci_.ObjectPin(env_, error_, ref, nullptr, kPinAny, kDurationSession, kLockNone, &tdo) == kSuccess)
      column.tdo = tdo;
  }

  // The instance of the current row and its null structure, freed once read
  // so that the object cache does not grow with the row count; the next
  // fetch allocates the next row's instance.
  void free_object(Column& column) noexcept {
    if (column.object) oci_.ObjectFree(env_, error_, column.object, kObjectFreeForce);
    column.object = nullptr;
    column.object_null = nullptr;
  }

  void define_buffer(Handle* statement, ub4 position, Column& column, std::size_t size, ub2 type) {
    column.buffer.assign(size, '\0');
    Handle* define = nullptr;
    check(oci_.DefineByPos(statement, &define, error_, position, column.buffer.data(), static_cast<sb4>(size), type,
                           &column.indicator, &column.length, nullptr, kDefault));
    column.defined = true;
  }

  void define(Handle* statement, ub4 position, Column& column) {
    Handle* define = nullptr;
    switch (column.type) {
      case kSqltIbfloat:
      case kSqltIbdouble:
        check(oci_.DefineByPos(statement, &define, error_, position, &column.number, sizeof(double), kSqltBdouble,
                               &column.indicator, nullptr, nullptr, kDefault));
        column.defined = true;
        return;
      case kSqltBol:
        check(oci_.DefineByPos(statement, &define, error_, position, &column.integer, sizeof(sb4), kSqltInt,
                               &column.indicator, nullptr, nullptr, kDefault));
        column.defined = true;
        return;
      case kSqltClob:
      case kSqltBlob:
      case kSqltBfile:
        if (oci_.DescriptorAlloc(env_, &column.locator, kDtypeLob, 0, nullptr) != kSuccess)
          throw OracleError(0, "The Oracle client could not allocate a LOB locator");
        check(oci_.DefineByPos(statement, &define, error_, position, &column.locator, sizeof(Handle*), column.type,
                               &column.indicator, nullptr, nullptr, kDefault));
        column.defined = true;
        return;
      case kSqltBin:
        define_buffer(statement, position, column, std::max<std::size_t>(column.size, 1), kSqltBin);
        return;
      case kSqltLbi:
        define_buffer(statement, position, column, 65'535, kSqltBin);
        return;
      case kSqltVec:
        // Fetched into a vector descriptor for its dimension count only.
        if (oci_.DescriptorAlloc(env_, &column.locator, kDtypeVector, 0, nullptr) != kSuccess)
          throw OracleError(0, "The Oracle client could not allocate a vector descriptor; VECTOR columns need "
                               "Oracle Instant Client 23 or later");
        check(oci_.DefineByPos(statement, &define, error_, position, &column.locator, sizeof(Handle*), kSqltVec,
                               &column.indicator, nullptr, nullptr, kDefault));
        column.defined = true;
        return;
      case kSqltRset:
        // Fetched into a statement handle for its column count only.
        alloc(env_, &column.cursor, kHtypeStmt);
        check(oci_.DefineByPos(statement, &define, error_, position, &column.cursor, 0, kSqltRset, &column.indicator,
                               nullptr, nullptr, kDefault));
        column.defined = true;
        return;
      case kSqltNum:
      case kSqltFlt:
      case kSqltVnu:
        // Oracle's own bytes: decoded here, so the maximum negative number
        // and every digit survive whatever the session's number format.
        define_buffer(statement, position, column, 22, kSqltVnu);
        return;
      case kSqltNty:
        // Into an instance in the object cache, for its null indicator and
        // element count; an object whose type was not pinned stays
        // undefined and shows as its description.
        if (column.tdo == nullptr) return;
        check(oci_.DefineByPos(statement, &define, error_, position, nullptr, 0, kSqltNty, nullptr, nullptr, nullptr,
                               kDefault));
        check(oci_.DefineObject(define, error_, column.tdo, &column.object, nullptr, &column.object_null, nullptr));
        column.defined = true;
        return;
      case kSqltRef:
        // Described, not fetched: its target is never shown.
        return;
      case kSqltLng:
      case kSqltJson:
        define_buffer(statement, position, column, 65'535, kSqltStr);
        return;
      default:
        define_buffer(statement, position, column, std::max<std::size_t>(static_cast<std::size_t>(column.size) * 4 + 1, 128),
                      kSqltStr);
        return;
    }
  }

  // One column of the current row, after a fetch, as a value; with
  // `contents`, CLOBs and BLOBs as their text and bytes.
  OracleValue read(Column& column, bool contents) {
    if (column.type == kSqltNty) {
      return column.defined ? oracle_object_value(column.object_type, read_object(column))
                            : oracle_object_value(column.object_type, std::nullopt);
    }
    if (column.type == kSqltRef) return reference_value(column.object_type);
    if (!column.defined || column.indicator == kIndicatorNull) return OracleValue{};
    if (contents && (column.type == kSqltClob || column.type == kSqltBlob)) return read_lob_contents(column);
    return read_fetched(column);
  }

  // A defined, non-NULL column of any type but objects and REFs.
  OracleValue read_fetched(const Column& column) {
    switch (column.type) {
      case kSqltIbfloat:
      case kSqltIbdouble:
        return OracleValue{.kind = OracleValueKind::kFloat, .number = column.number};
      case kSqltBol:
        return OracleValue{.kind = OracleValueKind::kBoolean, .integer = column.integer != 0};
      case kSqltClob:
      case kSqltBlob:
      case kSqltBfile:
        return read_lob(column);
      case kSqltNum:
      case kSqltFlt:
      case kSqltVnu:
        return number_value(column.buffer);
      case kSqltVec:
        return read_vector(column);
      case kSqltRset:
        return read_cursor(column);
      default: {
        OracleValue value = value_from_text(column.type, fetched_text(column));
        // OCI reports a value cut to its buffer by the length it had (or -2
        // when that length does not fit the indicator).
        value.cut = column.indicator > 0 || column.indicator == -2;
        return value;
      }
    }
  }

  // A LOB by its length only; its content is read on demand elsewhere.
  OracleValue read_lob(const Column& column) {
    OracleValue value{.kind = OracleValueKind::kLob};
    ub8 length = 0;
    if (oci_.LobGetLength2(service_, error_, column.locator, &length) == kSuccess) {
      value.lob_form = length == 0 ? LobForm::kEmpty : LobForm::kLocator;
      value.length = length;
    } else {
      value.lob_form = LobForm::kLocator;
    }
    return value;
  }

  // A CLOB's characters (UTF-8, the environment's character set) or a
  // BLOB's bytes, read whole by polling: with both amounts 0 the first
  // piece asks for everything, and each piece fills at most the buffer.
  OracleValue read_lob_contents(const Column& column) {
    OracleValue value{.kind = column.type == kSqltClob ? OracleValueKind::kText : OracleValueKind::kBytes};
    std::vector<char> buffer(1 << 16);
    ub8 bytes = 0;
    ub8 characters = 0;
    ub1 piece = kFirstPiece;
    for (;;) {
      const sword rc = oci_.LobRead2(service_, error_, column.locator, &bytes, &characters, 1, buffer.data(),
                                     buffer.size(), piece, nullptr, nullptr, 0, column.charset_form);
      if (rc != kSuccess && rc != kSuccessWithInfo && rc != kNeedData) throw_error(rc);
      value.text.append(buffer.data(), std::min<std::size_t>(bytes, buffer.size()));
      if (rc != kNeedData) return value;
      piece = kNextPiece;
    }
  }

  OracleValue read_vector(const Column& column) {
    ub4 dimensions = 0;
    oci_.AttrGet(column.locator, kDtypeVector, &dimensions, nullptr, kAttrVectorDimension, error_);
    return OracleValue{.kind = OracleValueKind::kVector, .count = dimensions};
  }

  OracleValue read_cursor(const Column& column) {
    // OCI gives no server cursor number: the id numbers the cursors this
    // session has fetched, from 1.
    OracleValue value{.kind = OracleValueKind::kCursor, .cursor_id = ++cursors_fetched_};
    ub4 columns = 0;
    oci_.AttrGet(column.cursor, kHtypeStmt, &columns, nullptr, kAttrParamCount, error_);
    value.count = columns;
    return value;
  }

  // The fetched instance's top-level null indicator and, for a non-null
  // collection, its element count; then frees the instance.
  OracleObjectFetch read_object(Column& column) {
    // No instance at all is a NULL too; the null structure of objects and
    // collections alike begins with the indicator of the whole instance.
    OracleObjectFetch fetch{.indicator = kIndicatorNull};
    if (column.object != nullptr)
      fetch.indicator = column.object_null != nullptr ? *static_cast<const sb2*>(column.object_null) : sb2{0};
    if (fetch.indicator != kIndicatorNull && column.object_type.collection)
      check(oci_.CollSize(env_, error_, column.object, &fetch.elements));
    free_object(column);
    return fetch;
  }

  const Library& oci_;
  Handle* env_ = nullptr;
  Handle* error_ = nullptr;
  Handle* server_ = nullptr;
  Handle* service_ = nullptr;
  Handle* session_ = nullptr;
  bool attached_ = false;
  bool begun_ = false;
  std::uint16_t cursors_fetched_ = 0;
};

class OciClient : public OracleClient {
 public:
  void check_available() override {
    std::string problem;
    if (oci::load(problem) == nullptr) throw core::AppError::connection(problem);
  }

  std::unique_ptr<OracleSession> open(const OracleSettings& settings) override {
    std::string problem;
    const Library* library = oci::load(problem);
    if (library == nullptr) throw core::AppError::connection(problem);
    auto session = std::make_unique<OciSession>(*library);
    session->connect(settings);
    return session;
  }
};

}  // namespace

std::shared_ptr<OracleClient> make_oci_client() { return std::make_shared<OciClient>(); }

}  // namespace quorvel::db::oracle
