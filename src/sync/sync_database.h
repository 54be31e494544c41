// The database side of device sync: each sync command opens its own
// connection on the program database (db/program_database.h) for the one
// call (the interface keeps its own connection through the SQL plug-in), and
// turns rows into the row model of the snapshot text.
#pragma once

#include "db/connection.h"
#include "sync/row_text.h"

namespace devsync {

// One result row in the snapshot text's row model.
Row to_row(const db::Row& row);

}  // namespace devsync
