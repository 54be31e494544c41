-- make customer_id nullable in invoices table
-- SQLite cannot change a column's constraint in place, so the table is
-- rebuilt. Run with foreign-key enforcement switched off (the migration runner
-- does so for this version): with enforcement on, dropping invoices would
-- delete every invoice item through its cascade and be refused because of the
-- appointments that point at invoices. The runner checks the references with
-- PRAGMA foreign_key_check before it commits.
CREATE TABLE invoices_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uuid TEXT,
    invoice_number TEXT NOT NULL UNIQUE,
    user_id INTEGER NOT NULL,
    customer_id INTEGER,
    customer_name TEXT NOT NULL,
    customer_email TEXT,
    customer_phone TEXT,
    customer_address TEXT,
    customer_postal_code TEXT,
    customer_city TEXT,
    customer_country TEXT,
    invoice_date TEXT NOT NULL,
    due_date TEXT,
    delivery_date TEXT,
    reference_number TEXT,
    header_text TEXT,
    footer_text TEXT,
    total_amount REAL NOT NULL,
    status TEXT DEFAULT 'draft',
    notes TEXT,
    pdf_data TEXT,
    locked_at TEXT,
    is_deleted INTEGER NOT NULL DEFAULT 0,
    created_at TEXT,
    updated_at TEXT,
    FOREIGN KEY (user_id) REFERENCES users(id),
    FOREIGN KEY (customer_id) REFERENCES customers(id)
);
INSERT INTO invoices_new (
    id, uuid, invoice_number, user_id, customer_id, customer_name,
    customer_email, customer_phone, customer_address, customer_postal_code,
    customer_city, customer_country, invoice_date, due_date, delivery_date,
    reference_number, header_text, footer_text, total_amount, status, notes,
    pdf_data, locked_at, is_deleted, created_at, updated_at
)
SELECT
    id, uuid, invoice_number, user_id, customer_id, customer_name,
    customer_email, customer_phone, customer_address, customer_postal_code,
    customer_city, customer_country, invoice_date, due_date, delivery_date,
    reference_number, header_text, footer_text, total_amount, status, notes,
    pdf_data, locked_at, is_deleted, created_at, updated_at
FROM invoices;
-- Carry the AUTOINCREMENT counter over: copying only sets it to the highest
-- id still present, which would hand out the ids of deleted invoices again.
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'invoices_new', 0
    WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'invoices_new');
UPDATE sqlite_sequence
    SET seq = MAX(seq, COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'invoices'), 0))
    WHERE name = 'invoices_new';
DROP TABLE invoices;
ALTER TABLE invoices_new RENAME TO invoices;
CREATE UNIQUE INDEX IF NOT EXISTS idx_invoices_uuid ON invoices(uuid);
