// State of the template list: the rows with item count and net total, and
// deleting (templates are only marked deleted).
import { deleteTemplate, listTemplates } from '../services/templates'
import type { TemplateSummary } from '../utils/records'
import { useDocumentList } from './useDocumentList'

export function useTemplates() {
  const list = useDocumentList<TemplateSummary>(listTemplates, 'load templates')

  function remove(id: number): Promise<boolean> {
    return list.act(() => deleteTemplate(id), 'Failed to delete template:', 'delete')
  }

  return { templates: list.rows, loading: list.loading, reload: list.reload, remove }
}
