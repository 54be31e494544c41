// The payment QR code drawn as vector rectangles: error correction level M,
// the smallest version that holds the text, UTF-8 in the segment modes
// node-qrcode's optimiser picks. No quiet zone is drawn; the white page is one.
import type { jsPDF } from 'jspdf'
import { create } from 'qrcode'

export interface QrMatrix {
  size: number
  isDark: (row: number, column: number) => boolean
}

/** The QR matrix of a text; throws when the text does not fit any QR version. */
export function makeQrMatrix(text: string): QrMatrix {
  const { modules } = create(text, { errorCorrectionLevel: 'M' })
  return { size: modules.size, isDark: (row, column) => !!modules.get(row, column) }
}

/**
 * One filled rectangle per horizontal run of dark modules, not one per module,
 * which keeps the page's content stream small.
 */
export function drawQrCode(doc: jsPDF, matrix: QrMatrix, x: number, y: number, size: number): void {
  const module = size / matrix.size
  doc.setFillColor(0, 0, 0)
  for (let row = 0; row < matrix.size; row++) {
    let column = 0
    while (column < matrix.size) {
      if (!matrix.isDark(row, column)) {
        column++
        continue
      }
      const start = column
      while (column < matrix.size && matrix.isDark(row, column)) column++
      doc.rect(x + start * module, y + row * module, (column - start) * module, module, 'F')
    }
  }
}
