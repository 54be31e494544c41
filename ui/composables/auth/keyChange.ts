// A change of the password that moves the stored values to a new key
// (changing the password, enabling the password method with a new one) and
// survives the program being killed at any moment of it.
//
// While a change runs, two snapshot files beside the vault files record it,
// each holding both passwords: "key-change-from.hold", keyed by the password
// the change starts from, and "key-change-to.hold", keyed by the password it
// goes to. Whichever of the two a user types (or Windows Hello releases)
// opens one of them, so either password yields both keys. The "to" file is
// written second and removed first: while it exists a change is unfinished.
//
//   begin   write "from", then "to"            (nothing has moved yet)
//   roll    the values, then "vault-password.hold", then
//           "vault-biometric.hold" go to one password; each step is all or
//           none and may be repeated
//   finish  remove "to", then "from"
//
// A change that stops half-way (a failure, or the program killed) is rolled
// at the next unlock to the password that unlocked: typing the old password
// takes everything back to it, typing the new one completes the change.
// Until then both passwords unlock and every value reads back under one of
// the two keys.
import {
  BIOMETRIC_VAULT,
  PASSWORD_VAULT,
  fileExists,
  openVault,
  readRecord,
  removeFile,
  removeInterruptedWrites,
  writeSnapshotFile,
  writeVault,
  type KeyChangeFileName,
} from '../../services/secretVault'
import { vault } from '../../services/host'
import { moveStoredValuesTo, installKey, writeStoredValues, type StoredValues } from './reencryptStoredValues'

const CHANGE_FROM: KeyChangeFileName = 'key-change-from.hold'
const CHANGE_TO: KeyChangeFileName = 'key-change-to.hold'
const FROM_RECORD = 'from_password'
const TO_RECORD = 'to_password'

export interface KeyChange {
  from: string
  to: string
}

/** True while a change is unfinished. */
export function keyChangePending(): Promise<boolean> {
  return fileExists(CHANGE_TO)
}

export const UNFINISHED_CHANGE = 'An earlier password change is unfinished; unlock again to complete it'

/**
 * Records the change before anything moves. Both files are sealed and renamed
 * into place by the plug-in (flushed to disk), so each exists whole or not at
 * all. The caller has made sure no other change is unfinished.
 */
export async function beginKeyChange(change: KeyChange): Promise<void> {
  const records = { [FROM_RECORD]: change.from, [TO_RECORD]: change.to }
  await writeSnapshotFile(CHANGE_FROM, change.from, records)
  await writeSnapshotFile(CHANGE_TO, change.to, records)
}

/**
 * Moves everything to `target` (one of the change's two passwords) and ends
 * the change. `values`, when given, are the stored values read in plain under
 * the other key, which spares the probing. `writePasswordVault` writes
 * "vault-password.hold" also where it does not exist yet (enabling the
 * password method). Rejects with the first failure; the change then stays
 * recorded and can be rolled again.
 */
export async function rollKeyChange(
  change: KeyChange,
  target: string,
  options: { values?: StoredValues; writePasswordVault?: boolean; biometric?: boolean } = {},
): Promise<void> {
  const other = target === change.to ? change.from : change.to
  if (options.values) {
    await installKey({ password: target })
    await writeStoredValues(options.values)
  } else {
    await moveStoredValuesTo({ password: target }, { password: other })
  }
  if (options.writePasswordVault || (await fileExists(PASSWORD_VAULT))) {
    await writeVault(PASSWORD_VAULT, target, target)
  }
  if (options.biometric || (await fileExists(BIOMETRIC_VAULT))) {
    const machinePassword = await vault.getBiometricVaultPassword()
    await writeVault(BIOMETRIC_VAULT, machinePassword, target)
  }
  await removeFile(CHANGE_TO)
  await removeFile(CHANGE_FROM)
}

/** The change `password` belongs to, or null when it opens neither file. */
async function readKeyChange(password: string): Promise<KeyChange | null> {
  for (const file of [CHANGE_TO, CHANGE_FROM]) {
    try {
      const opened = await openVault(password, file)
      const from = await readRecord(opened, FROM_RECORD)
      const to = await readRecord(opened, TO_RECORD)
      if (from !== null && to !== null) return { from, to }
    } catch {
      // Not keyed by this password; try the other file.
    }
  }
  return null
}

/**
 * Called at every unlock with the password that is about to unlock (typed,
 * or released by Windows Hello). With a change unfinished and `password` one
 * of its two, rolls everything to `password` and answers true: the caller
 * then unlocks with it whatever the vault file says; otherwise answers
 * false. Either way removes what an interrupted write or change left behind.
 *
 * A roll that fails is logged and the change stays recorded for the next
 * unlock; the unlock goes on, since refusing it would lock the user out.
 */
export async function resolveKeyChange(password: string): Promise<boolean> {
  let belongs = false
  if (await keyChangePending()) {
    const change = await readKeyChange(password)
    belongs = change !== null
    if (change) {
      try {
        await rollKeyChange(change, password)
      } catch (error) {
        console.error('Failed to complete the interrupted password change:', error)
      }
    }
  }
  try {
    // The "from" file is relied on only while the "to" file marks its change.
    await removeInterruptedWrites()
    if (!(await keyChangePending())) await removeFile(CHANGE_FROM)
  } catch (error) {
    console.error('Failed to remove files left by an interrupted write:', error)
  }
  return belongs
}
