// The dialogs of a record screen: one add and edit form shared by both uses
// (an add clears it, an edit overwrites it), whether it is editing and which
// record, and the record waiting for its delete confirmation. Both dialogs
// close as soon as they are confirmed; the action runs after that.
import { ref, shallowRef, type Ref } from 'vue'

export interface RecordDialogActions<R, F> {
  /** Refuses a form that cannot be saved (it tells the user why); the dialog then stays open. */
  check?: (form: F) => boolean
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

  // The dialog closes itself right after its confirm; after a refused one that close is ignored.
  let refused = false

  function confirmSave(): void {
    if (actions.check && !actions.check(form.value)) {
      refused = true
      return
    }
    void actions.save({ ...form.value }, editing.value ? editedId.value : null)
  }

  /** The form dialog's open flag as the dialog asks for it. */
  function setFormOpen(open: boolean): void {
    if (!open && refused) {
      refused = false
      return
    }
    formOpen.value = open
  }

  function askDelete(record: R): void {
    doomed.value = record
    deleteOpen.value = true
  }

  function confirmDelete(): void {
    if (doomed.value) void actions.remove(doomed.value)
  }

  return { formOpen, setFormOpen, editing, form, deleteOpen, openAdd, openEdit, confirmSave, askDelete, confirmDelete }
}
