// Invoice templates: kept on this device only. Device sync has no kind for
// them, so nothing here is queued in the outbox and no "db-write" is sent;
// each committed change sends "local-write" instead, for the automatic
// backup. A deleted template is only marked; its row and items stay.
import { execute, newUuid, nowIso, select, textOrNull } from './connection'
import { emitLocalWrite } from './dbWriteBus'
import type { Template, TemplateInput, TemplateItem, TemplateItemInput, TemplateSummary, TemplateUpdate } from '../utils/records'
import { ITEM_LINE_COLUMNS, insertStatement, itemLineRow, valuesOf } from './statements'
import { writeTransaction } from './writes'

const TEMPLATE_ITEM_COLUMNS = ['template_id', ...ITEM_LINE_COLUMNS] as const
const INSERT_TEMPLATE_ITEM = insertStatement('template_items', TEMPLATE_ITEM_COLUMNS)

async function insertTemplateItems(templateId: number, items: readonly TemplateItemInput[]): Promise<void> {
  for (const item of items) {
    await execute(INSERT_TEMPLATE_ITEM, valuesOf(TEMPLATE_ITEM_COLUMNS, { template_id: templateId, ...itemLineRow(item) }))
  }
}

/** Runs one template write and, once it is committed, says so to the automatic backup. */
async function templateWrite<T>(write: () => Promise<T>): Promise<T> {
  const result = await writeTransaction(write)
  emitLocalWrite()
  return result
}

/** Creates the template with its items; answers the new id. */
export function createTemplate(template: TemplateInput, items: readonly TemplateItemInput[]): Promise<number> {
  return templateWrite(async () => {
    const now = nowIso()
    const { lastInsertId: id } = await execute(
      'INSERT INTO templates (uuid, user_id, name, header_text, footer_text, notes, currency, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [
        newUuid(),
        template.user_id,
        template.name,
        textOrNull(template.header_text),
        textOrNull(template.footer_text),
        textOrNull(template.notes),
        template.currency || 'EUR',
        now,
        now,
      ],
    )
    await insertTemplateItems(id, items)
    return id
  })
}

/** The template by id, also when it is marked deleted. */
export async function getTemplate(id: number): Promise<Template | null> {
  const rows = await select<Template>('SELECT * FROM templates WHERE id = ?', [id])
  return rows[0] ?? null
}

export async function getTemplateWithItems(id: number): Promise<Template | null> {
  const template = await getTemplate(id)
  if (!template) return null
  const items = await select<TemplateItem>('SELECT * FROM template_items WHERE template_id = ? ORDER BY position', [
    id,
  ])
  return { ...template, items }
}

/** The user's templates not marked deleted, by name, with item count and net total. */
export function listTemplates(userId: number): Promise<TemplateSummary[]> {
  return select<TemplateSummary>(
    `SELECT t.*,
      (SELECT COUNT(*) FROM template_items ti WHERE ti.template_id = t.id) as item_count,
      (SELECT COALESCE(SUM(ti.quantity * ti.unit_price * (1 - ti.discount / 100.0)), 0)
         FROM template_items ti WHERE ti.template_id = t.id) as total_amount
    FROM templates t
    WHERE t.user_id = ? AND t.is_deleted = 0
    ORDER BY t.name`,
    [userId],
  )
}

/** Merges the given fields; `items`, when given, replace the stored ones. */
export function updateTemplate(template: TemplateUpdate): Promise<void> {
  return templateWrite(async () => {
    await execute(
      `UPDATE templates SET
        name = COALESCE(?, name),
        header_text = COALESCE(?, header_text),
        footer_text = COALESCE(?, footer_text),
        notes = COALESCE(?, notes),
        currency = COALESCE(?, currency),
        updated_at = ?
      WHERE id = ?`,
      [template.name, template.header_text, template.footer_text, template.notes, template.currency, nowIso(), template.id],
    )
    if (Array.isArray(template.items)) {
      await execute('DELETE FROM template_items WHERE template_id = ?', [template.id])
      await insertTemplateItems(template.id, template.items)
    }
  })
}

/** Marks the template deleted; `updated_at` is left as it was. */
export function deleteTemplate(id: number): Promise<void> {
  return templateWrite(async () => {
    await execute('UPDATE templates SET is_deleted = 1 WHERE id = ?', [id])
  })
}
