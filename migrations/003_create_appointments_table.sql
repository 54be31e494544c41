-- create appointments table
-- invoice_id refers to the invoices table of the next version; SQLite
-- resolves a reference only when a row is checked, so the order is harmless.
CREATE TABLE IF NOT EXISTS appointments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    customer_id INTEGER NOT NULL,
    user_id INTEGER NOT NULL,
    title TEXT NOT NULL,
    description TEXT,
    notes TEXT,
    start_time TEXT NOT NULL,
    end_time TEXT NOT NULL,
    paid INTEGER DEFAULT 0,
    price REAL DEFAULT 0,
    invoice_id INTEGER,
    created_at TEXT,
    updated_at TEXT,
    FOREIGN KEY (customer_id) REFERENCES customers(id),
    FOREIGN KEY (user_id) REFERENCES users(id),
    FOREIGN KEY (invoice_id) REFERENCES invoices(id)
);
