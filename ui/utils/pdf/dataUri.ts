// The two outputs of a finished PDF and their inverse for the preview: the
// file's bytes, and the data URI whose Base64 part is the stored copy of a
// locked invoice.

const CHUNK = 0x8000

/** Standard Base64 with padding. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  // String.fromCharCode takes its bytes as arguments: chunked to stay far below
  // the engine's argument limit for a file of megabytes.
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK))
  }
  return btoa(binary)
}

export function base64ToBytes(base64: string): Uint8Array {
  const binary = atob(base64)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

export function pdfDataUri(base64: string, filename = 'generated.pdf'): string {
  return `data:application/pdf;filename=${filename};base64,${base64}`
}

/**
 * The bytes of a PDF data URI ("data:application/pdf;base64,..." or with a file
 * name); a bare Base64 text is taken as it is. Throws on text that is not Base64.
 */
export function dataUriToBytes(source: string): Uint8Array {
  const comma = source.indexOf(',')
  const base64 = source.startsWith('data:') && comma >= 0 ? source.slice(comma + 1) : source
  return base64ToBytes(base64.replace(/\s+/g, ''))
}
