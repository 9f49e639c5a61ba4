/*
 * Streams the rows of one query into a file in the requested format. export_to_file settles the
 * SQL text and refuses what cannot run, then opens an ExportFile, picks a sink for the format and
 * lets the engine session push column names and rows into that sink. The sinks turn cells into
 * text and write it through the shared ExportFile, which they hold by reference and which must
 * therefore outlive them. The order at the end matters: the sink's finish writes what is still
 * held back, and then commit puts the file under its final name.
 */
#include "transfer/data_export.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "core/app_error.hpp"
#include "core/atomic_file.hpp"
#include "core/cancel.hpp"
#include "core/csv_writer.hpp"
#include "core/ids.hpp"
#include "core/regular_file.hpp"
#include "core/runtime.hpp"
#include "db/model/engine_profile.hpp"
#include "db/model/row_sink.hpp"
#include "db/model/statement_run.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "db/sql/read_only_guard.hpp"
#include "db/sql/row_change_sql.hpp"
#include "transfer/export_rendering.hpp"
#include "transfer/file_errors.hpp"

namespace quorvel::transfer {
namespace {

namespace fs = std::filesystem;

// Serves both as the size of the file stream's buffer and as the length at which JsonSink hands
// its gathered text on.
constexpr std::size_t kChunkBytes = 64 * 1024;

// The export's output: a temporary file beside the target, flushed to disk
// and renamed over it by `commit()`; removed when dropped uncommitted.
class ExportFile {
 public:
  explicit ExportFile(const fs::path& target) : target_(target) {
    // The rename at the end would put a file in place of a named pipe, and
    // fail without naming the path on a folder.
    if (std::optional<std::string> refusal = core::not_regular_file_refusal(target)) {
      throw core::AppError::store(std::move(*refusal));
    }
    // The temporary file shares the target's folder so that the final rename stays within one file
    // system. A bare "out.csv" has no parent path, so "." is used and the name becomes
    // "./.out.csv.<uuid>.tmp"; the fresh id keeps two exports to the same target apart.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    temporary_ = folder / ("." + target.filename().string() + "." + core::new_uuid_v4() + ".tmp");
    // The buffer is set before the file is opened, because the standard library may ignore one
    // given to a stream already in use.
    stream_.rdbuf()->pubsetbuf(buffer_.get(), static_cast<std::streamsize>(kChunkBytes));
    stream_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!stream_) throw core::AppError::store(system_error_text(errno));
    open_ = true;
  }
  // Runs its clean-up when an exception passes through the export, including one thrown by commit,
  // since open_ is cleared only after the move has succeeded.
  ~ExportFile() {
    if (!open_) return;
    stream_.close();
    ::unlink(temporary_.c_str());
  }
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  std::ostream& stream() { return stream_; }

  void write(std::string_view text) {
    stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
    check();
  }

  // A stream can fail without setting errno; EIO then stands in, so that the message does not
  // describe error 0 as success.
  void check() {
    if (!stream_) throw core::AppError::store(system_error_text(errno == 0 ? EIO : errno));
  }

  void commit() {
    // Up to a buffer's worth of text may still be in memory here, so a full disk can first show at
    // this flush or at the close below. Both are tested before the move, which keeps a truncated
    // file from replacing the old one.
    stream_.flush();
    check();
    stream_.close();
    if (stream_.fail()) throw core::AppError::store(system_error_text(errno == 0 ? EIO : errno));
    try {
      core::move_into_place_durably(temporary_, target_);
    } catch (const std::system_error& error) {
      throw core::AppError::store(system_error_text(error.code().value()));
    }
    open_ = false;
  }

 private:
  fs::path target_;
  fs::path temporary_;
  // Declared before stream_, so it is destroyed after it: the stream uses this memory until it is
  // closed.
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kChunkBytes);
  std::ofstream stream_;
  bool open_ = false;
};

// A sink that writes one format and counts the rows; `finish` writes what
// closes the format. Engines hand it value cells.
class ExportSink : public db::RowSink, public db::ValueRowSink {
 public:
  virtual void finish() = 0;
  std::uint64_t rows() const { return rows_; }

  // Every engine hands an export value cells: the grid's JSON forms would
  // lose values (placeholders for bytes, whole seconds), so they are
  // refused rather than written.
  void on_row(std::vector<core::RawJson>) override {
    throw core::AppError::query("This engine gave the export display values instead of stored values");
  }

 protected:
  std::uint64_t rows_ = 0;
};

// Writes through CsvWriter straight to the file's stream, bypassing ExportFile::write and its
// check. A failed stream stays failed, so the check in finish still catches an error from an
// earlier row.
class CsvSink : public ExportSink {
 public:
  CsvSink(ExportFile& file, db::EngineKind engine) : file_(file), engine_(engine), writer_(file.stream()) {}
  void on_columns(const std::vector<std::string>& names) override {
    for (const std::string& name : names) writer_.write_field(name);
    writer_.end_record();
  }
  void on_value_row(const std::vector<db::ValueCell>& cells) override {
    // The returned view may point into scratch_, which the next cell overwrites, so each field is
    // written before the next one is rendered.
    for (const db::ValueCell& cell : cells) writer_.write_field(csv_field_text(cell, engine_, scratch_));
    writer_.end_record();
    ++rows_;
  }
  void finish() override {
    writer_.flush();
    file_.check();
  }

 private:
  ExportFile& file_;
  db::EngineKind engine_;
  core::CsvWriter writer_;
  std::string scratch_;
};

// Gathers rendered rows in chunk_ and writes them once it reaches 64 KiB, so it can exceed that
// size by part of one row.
class JsonSink : public ExportSink {
 public:
  explicit JsonSink(ExportFile& file) : file_(file) {}
  void on_columns(const std::vector<std::string>& names) override { writer_.emplace(names); }
  void on_value_row(const std::vector<db::ValueCell>& cells) override {
    writer().append_row(chunk_, cells);
    ++rows_;
    if (chunk_.size() >= kChunkBytes) flush_chunk();
  }
  void finish() override {
    writer().append_end(chunk_);
    flush_chunk();
  }

 private:
  // Covers a result for which no column names were announced: a writer without keys is made on
  // demand, and finish can still produce "[]" when there were no rows.
  JsonRowsWriter& writer() {
    if (!writer_) writer_.emplace(std::vector<std::string>{});
    return *writer_;
  }
  void flush_chunk() {
    file_.write(chunk_);
    chunk_.clear();
  }
  ExportFile& file_;
  std::optional<JsonRowsWriter> writer_;
  std::string chunk_;
};

// The names come out quoted for the engine and in result order, which is the order in which the
// row methods write their cells.
std::string column_list(const std::vector<std::string>& names, db::EngineKind engine) {
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list.append(", ");
    list.append(db::quote_identifier(name, engine));
  }
  return list;
}

// "INSERT INTO t (c, ...) VALUES (...), (...);" per `batch_size` rows, one
// write each.
class InsertSink : public ExportSink {
 public:
  InsertSink(ExportFile& file, std::string target, db::EngineKind engine, std::size_t batch_size)
      : file_(file), target_(std::move(target)), engine_(engine), batch_size_(batch_size) {}
  void on_columns(const std::vector<std::string>& names) override {
    head_ = "INSERT INTO " + target_ + " (" + column_list(names, engine_) + ") VALUES ";
  }
  // The statement is held in memory until its batch is full. With a batch size of 3, seven rows
  // give statements of 3, 3 and 1 rows, the last one written by finish; a result without rows
  // gives no INSERT at all.
  void on_value_row(const std::vector<db::ValueCell>& cells) override {
    statement_.append(in_batch_ == 0 ? head_ : std::string(", "));
    statement_.push_back('(');
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) statement_.append(", ");
      append_insert_literal(statement_, cells[i], engine_);
    }
    statement_.push_back(')');
    ++rows_;
    if (++in_batch_ == batch_size_) end_statement();
  }
  void finish() override {
    if (in_batch_ > 0) end_statement();
  }

 private:
  void end_statement() {
    statement_.append(";\n");
    file_.write(statement_);
    statement_.clear();
    in_batch_ = 0;
  }
  ExportFile& file_;
  std::string target_;
  db::EngineKind engine_;
  std::size_t batch_size_;
  std::string head_;
  std::string statement_;
  std::size_t in_batch_ = 0;
};

// "COPY t (c, ...) FROM STDIN;", one tab-separated line per row, "\.".
class CopySink : public ExportSink {
 public:
  CopySink(ExportFile& file, std::string target) : file_(file), target_(std::move(target)) {}
  void on_columns(const std::vector<std::string>& names) override {
    file_.write("COPY " + target_ + " (" + column_list(names, db::EngineKind::kPostgres) + ") FROM STDIN;\n");
    started_ = true;
  }
  void on_value_row(const std::vector<db::ValueCell>& cells) override {
    line_.clear();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line_.push_back('\t');
      append_copy_field(line_, cells[i]);
    }
    line_.push_back('\n');
    file_.write(line_);
    ++rows_;
  }
  void finish() override {
    if (!started_) on_columns({});
    file_.write("\\.\n");
  }

 private:
  ExportFile& file_;
  std::string target_;
  std::string line_;
  bool started_ = false;
};

// Rows per INSERT: the requested batch where the target takes it. Oracle
// before 23c refuses a VALUES list of more than one row, and SQL Server one
// of more than 1,000 rows.
constexpr std::size_t kSqlServerMaxRowValues = 1000;

// A requested size of 0 becomes 1. InsertSink depends on this: it compares its count after raising
// it, so 0 would never match and the whole result would pile up in one statement. A request for
// 5000 gives 1000 on SQL Server, 1 on Oracle and 5000 elsewhere.
std::size_t rows_per_insert(const SqlExportOptions& options, db::EngineKind engine) {
  const std::size_t requested = std::max<std::size_t>(options.batch_size, 1);
  switch (engine) {
    case db::EngineKind::kOracle:
      return 1;
    case db::EngineKind::kSqlServer:
      return std::min(requested, kSqlServerMaxRowValues);
    default:
      return requested;
  }
}

// Without a table in the request, the SQL sinks write to the name "exported_data".
std::unique_ptr<ExportSink> make_sink(ExportFile& file, const ExportRequest& request, db::EngineKind engine) {
  switch (request.format) {
    case ExportFormat::kCsv:
      return std::make_unique<CsvSink>(file, engine);
    case ExportFormat::kJson:
      return std::make_unique<JsonSink>(file);
    case ExportFormat::kSql:
      break;
  }
  const SqlExportOptions options = request.sql_options.value_or(SqlExportOptions{});
  if (options.format_variant == SqlExportVariant::kCopyPostgres) {
    return std::make_unique<CopySink>(file, export_target_name(request.table, db::EngineKind::kPostgres));
  }
  return std::make_unique<InsertSink>(file, export_target_name(request.table, engine), engine,
                                      rows_per_insert(options, engine));
}

}  // namespace

std::uint64_t export_to_file(core::Runtime& runtime, db::LiveConnection& connection, const ExportRequest& request,
                             std::uint32_t timeout_secs, db::DbType type) {
  const db::EngineKind engine = db::engine_kind_of_type(type);
  std::string sql;
  // Given SQL takes precedence over the table. When both are present, the SQL supplies the rows,
  // while the table still names the target in the INSERT, COPY and truncate statements.
  if (request.sql) {
    sql = *request.sql;
  } else if (request.table) {
    sql = "SELECT * FROM " + export_target_name(request.table, engine);
  } else {
    throw core::AppError::query("No SQL or table specified");
  }
  if (connection.read_only) db::check_read_only_sql(sql, engine);
  const bool sql_output = request.format == ExportFormat::kSql;
  const SqlExportOptions options = request.sql_options.value_or(SqlExportOptions{});
  // Refused before the query runs: its rows could not be written anyway.
  if (sql_output && options.format_variant == SqlExportVariant::kCopyPostgres && engine != db::EngineKind::kPostgres) {
    throw core::AppError::query("COPY export is only supported for PostgreSQL");
  }

  // Built after the refusals above, so those leave the disk untouched, and before the sink, so it
  // is destroyed after the object that refers to it.
  ExportFile file{fs::path(request.file_path)};
  if (sql_output && options.include_truncate) {
    // Goes first in the file, ahead of the rows it makes room for. Without a table the prelude is
    // empty and nothing is added.
    file.write(truncate_prelude(request.table,
                                options.format_variant == SqlExportVariant::kCopyPostgres ? db::EngineKind::kPostgres
                                                                                          : engine));
  }
  const std::unique_ptr<ExportSink> sink = make_sink(file, request, engine);
  core::CancelToken cancel;
  // The guard is kept in a named variable so that the time-out stays armed while the rows stream;
  // as a temporary it would be gone before the query started.
  const auto guard = runtime.cancel_after(cancel, std::chrono::seconds(db::effective_timeout_secs(timeout_secs)));
  db::run_in_engine_session(connection.provider, cancel,
                            [&](db::EngineSession& session) { session.stream_rows(sql, *sink); });
  // Must precede commit: the last CSV text, the closing JSON bracket, an unfilled INSERT batch or
  // the COPY end marker is written here.
  sink->finish();
  file.commit();
  return sink->rows();
}

}  // namespace quorvel::transfer
