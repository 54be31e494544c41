// The dialogs of a record screen: one add and edit form shared by both uses
// (an add clears it, an edit overwrites it), whether it is editing and which
// record, and the record waiting for its delete confirmation. Both dialogs
// close as soon as they are confirmed; the action runs after that.
import { ref, shallowRef, type Ref } from 'vue'

export interface RecordDialogActions<R, F> {
  save: (form: F, id: number | null) => Promise<unknown>
  remove: (record: R) => Promise<unknown>
}

export function useRecordDialogs<R extends { id: number }, F extends object>(initial: F, actions: RecordDialogActions<R, F>) {
  const formOpen = ref(false)
  const editing = ref(false)
  const editedId = ref<number | null>(null)
  const form = ref(initial) as Ref<F>
  const deleteOpen = ref(false)
  const doomed = shallowRef<R | null>(null)

  function openAdd(blank: F): void {
    form.value = blank
    editing.value = false
    editedId.value = null
    formOpen.value = true
  }

  function openEdit(record: R, filled: F): void {
    form.value = filled
    editing.value = true
    editedId.value = record.id
    formOpen.value = true
  }

  function confirmSave(): void {
    void actions.save({ ...form.value }, editing.value ? editedId.value : null)
  }

  function askDelete(record: R): void {
    doomed.value = record
    deleteOpen.value = true
  }

  function confirmDelete(): void {
    if (doomed.value) void actions.remove(doomed.value)
  }

  return { formOpen, editing, form, deleteOpen, openAdd, openEdit, confirmSave, askDelete, confirmDelete }
}
