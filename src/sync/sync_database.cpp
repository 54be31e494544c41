#include "sync/sync_database.h"

namespace devsync {

Row to_row(const db::Row& row) {
  Row out;
  out.reserve(row.values.size());
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    const db::Column& col = (*row.columns)[i];
    SqlValue v;
    std::visit(
        [&v](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            v = std::monostate{};
          } else if constexpr (std::is_same_v<T, db::Blob>) {
            v = Blob{std::string(x.begin(), x.end())};
          } else {
            v = x;
          }
        },
        row.values[i]);
    out.push_back(RowColumn{col.name, col.declared_type, std::move(v)});
  }
  return out;
}

}  // namespace devsync
