// The PDF renderer behind the preview dialog (pdf.js), loaded with the dialog's
// first document. Its worker runs from a blob of code carried inside the
// interface, so nothing is fetched; documents are opened with run-time code
// compilation off, as the page's policy requires.
import { GlobalWorkerOptions, getDocument, type PDFDocumentProxy, type RenderTask } from 'pdfjs-dist'
import workerSource from 'virtual:pdfjs-worker-source'
import { dataUriToBytes } from './dataUri'

/** Pages of the zoom are drawn crisp up to the largest zoom step. */
const MAX_ZOOM = 1.5

function ensureWorker(): void {
  if (GlobalWorkerOptions.workerSrc) return
  const blob = new Blob([workerSource], { type: 'application/javascript' })
  GlobalWorkerOptions.workerSrc = URL.createObjectURL(blob)
}

export interface PreviewDocument {
  pageCount: number
  /**
   * Draws a page (1-based) into the canvas at one CSS pixel per PDF point,
   * without text or annotation layers; a draw still running on the canvas is
   * cancelled first.
   */
  renderPage(pageNumber: number, canvas: HTMLCanvasElement): Promise<void>
  destroy(): Promise<void>
}

/** Opens a PDF given as a data URI (or bare Base64); rejects when pdf.js cannot read it. */
export async function openPreviewDocument(source: string): Promise<PreviewDocument> {
  ensureWorker()
  const pdf: PDFDocumentProxy = await getDocument({
    data: dataUriToBytes(source),
    isEvalSupported: false,
    enableXfa: false,
  }).promise
  const running = new WeakMap<HTMLCanvasElement, RenderTask>()
  return {
    pageCount: pdf.numPages,
    async renderPage(pageNumber, canvas) {
      const page = await pdf.getPage(pageNumber)
      // Cancelled only now, after the wait: pdf.js refuses two draws on one canvas.
      running.get(canvas)?.cancel()
      const viewport = page.getViewport({ scale: 1 })
      const pixels = (globalThis.devicePixelRatio || 1) * MAX_ZOOM
      canvas.width = Math.floor(viewport.width * pixels)
      canvas.height = Math.floor(viewport.height * pixels)
      canvas.style.width = `${viewport.width}px`
      canvas.style.height = `${viewport.height}px`
      const task = page.render({ canvas, viewport, transform: [pixels, 0, 0, pixels, 0, 0] })
      running.set(canvas, task)
      try {
        await task.promise
      } catch (error) {
        // A cancelled draw was replaced by a newer one; anything else is a fault.
        if ((error as { name?: string })?.name !== 'RenderingCancelledException') throw error
      } finally {
        if (running.get(canvas) === task) running.delete(canvas)
      }
    },
    destroy: () => pdf.destroy(),
  }
}
