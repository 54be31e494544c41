-- create customers table
CREATE TABLE IF NOT EXISTS customers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    email TEXT,
    phone TEXT,
    company_name TEXT,
    vat_number TEXT,
    address TEXT,
    postal_code TEXT,
    city TEXT,
    country TEXT,
    created_by INTEGER NOT NULL,
    created_at TEXT,
    updated_at TEXT,
    FOREIGN KEY (created_by) REFERENCES users(id)
);
