// Saving a document the user exports: the save dialog proposes the file name,
// the file-system plug-in writes the bytes where the user chose.
import { dialog, fs } from './host'

/** The path the user chose for `defaultName`, or null when the dialog was cancelled. */
export async function chooseSavePath(defaultName: string, filter: { name: string; extensions: string[] }): Promise<string | null> {
  const chosen = await dialog.save({ defaultPath: defaultName, filters: [filter] })
  return typeof chosen === 'string' && chosen !== '' ? chosen : null
}

export async function writeFileBytes(path: string, bytes: Uint8Array): Promise<void> {
  await fs.writeFile(path, bytes)
}
