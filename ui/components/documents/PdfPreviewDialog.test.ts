import { afterEach, describe, expect, it, vi } from 'vitest'
import { config, flushPromises, mount } from '@vue/test-utils'
import { createTextService } from '../../i18n'
import type { PreviewDocument } from '../../utils/pdf/preview'
import PdfPreviewDialog from './PdfPreviewDialog.vue'
import { ZOOM_STEPS, zoomIn, zoomOut } from './zoomSteps'

const openPreviewDocument = vi.hoisted(() => vi.fn<(source: string) => Promise<PreviewDocument>>())
vi.mock('../../utils/pdf/preview', () => ({ openPreviewDocument }))

config.global.plugins = [createTextService('en')]

afterEach(() => {
  document.body.innerHTML = ''
  openPreviewDocument.mockReset()
})

function fakeDocument(pageCount: number) {
  return { pageCount, renderPage: vi.fn(async () => {}), destroy: vi.fn(async () => {}) }
}

const el = (test: string) => document.querySelector<HTMLElement>(`[data-test=${test}]`)
const click = async (test: string) => {
  el(test)!.click()
  await flushPromises()
}

async function showDialog(pageCount = 3, props: Record<string, unknown> = {}) {
  const doc = fakeDocument(pageCount)
  openPreviewDocument.mockResolvedValue(doc)
  const wrapper = mount(PdfPreviewDialog, { props: { open: true, pdfSource: 'data:application/pdf;base64,AA==', ...props } })
  await flushPromises()
  return { wrapper, doc }
}

describe('zoom steps', () => {
  it.each([
    [1, 1.25, 0.75],
    [0.5, 0.75, 0.5],
    [1.5, 1.5, 1.25],
    // Between steps: the first step not below the zoom is the reference.
    [0.9, 1.25, 0.75],
  ])('from %d zoom in gives %d, zoom out %d', (zoom, inward, outward) => {
    expect(zoomIn(zoom)).toBe(inward)
    expect(zoomOut(zoom)).toBe(outward)
  })

  it('span 50 % to 150 %', () => {
    expect(ZOOM_STEPS).toEqual([0.5, 0.75, 1, 1.25, 1.5])
  })
})

describe('PdfPreviewDialog', () => {
  it('shows the loaded page, titled Preview by default', async () => {
    const { doc } = await showDialog()
    expect(document.querySelector('h2')?.textContent).toBe('Preview')
    expect(el('pdf-loading')).toBeNull()
    expect(doc.renderPage).toHaveBeenLastCalledWith(1, el('pdf-canvas'))
  })

  it('zooms by steps between 50 % and 150 %, and fit to width returns to 100 %', async () => {
    await showDialog()
    await click('pdf-zoom-out')
    await click('pdf-zoom-out')
    expect(el('pdf-zoom')!.textContent).toBe('50%')
    expect(el('pdf-zoom-out')!.hasAttribute('disabled')).toBe(true)
    expect(el('pdf-canvas')!.style.transform).toBe('scale(0.5)')
    for (let i = 0; i < 4; i++) await click('pdf-zoom-in')
    expect(el('pdf-zoom')!.textContent).toBe('150%')
    expect(el('pdf-zoom-in')!.hasAttribute('disabled')).toBe(true)
    await click('pdf-fit-width')
    expect(el('pdf-zoom')!.textContent).toBe('100%')
  })

  it('turns pages within the document', async () => {
    const { doc } = await showDialog(3)
    expect(el('pdf-page')!.textContent).toBe('1 / 3')
    expect(el('pdf-previous')!.hasAttribute('disabled')).toBe(true)
    await click('pdf-next')
    await click('pdf-next')
    expect(el('pdf-page')!.textContent).toBe('3 / 3')
    expect(el('pdf-next')!.hasAttribute('disabled')).toBe(true)
    expect(doc.renderPage).toHaveBeenLastCalledWith(3, el('pdf-canvas'))
    await click('pdf-previous')
    expect(el('pdf-page')!.textContent).toBe('2 / 3')
  })

  it('hides the page buttons for a one-page document', async () => {
    await showDialog(1)
    expect(el('pdf-pages')).toBeNull()
  })

  it('shows a new source on page 1 at 100 % and lets the old one go', async () => {
    const { wrapper, doc } = await showDialog(3)
    await click('pdf-next')
    await click('pdf-zoom-in')
    const next = fakeDocument(2)
    openPreviewDocument.mockResolvedValue(next)
    await wrapper.setProps({ pdfSource: 'data:application/pdf;base64,AQ==' })
    await flushPromises()
    expect(el('pdf-page')!.textContent).toBe('1 / 2')
    expect(el('pdf-zoom')!.textContent).toBe('100%')
    expect(doc.destroy).toHaveBeenCalled()
    expect(next.renderPage).toHaveBeenLastCalledWith(1, el('pdf-canvas'))
  })

  it('keeps the later document when an earlier one finishes loading last', async () => {
    let finishFirst!: (doc: PreviewDocument) => void
    openPreviewDocument.mockReturnValueOnce(new Promise((resolve) => (finishFirst = resolve)))
    const wrapper = mount(PdfPreviewDialog, { props: { open: true, pdfSource: 'data:application/pdf;base64,AA==' } })
    const later = fakeDocument(2)
    openPreviewDocument.mockResolvedValueOnce(later)
    await wrapper.setProps({ pdfSource: 'data:application/pdf;base64,AQ==' })
    await vi.waitFor(() => expect(el('pdf-page')?.textContent).toBe('1 / 2'))
    const earlier = fakeDocument(5)
    finishFirst(earlier)
    await flushPromises()
    expect(el('pdf-page')!.textContent).toBe('1 / 2')
    expect(earlier.destroy).toHaveBeenCalled()
  })

  it('keeps the loading text for a source the renderer cannot open, with a working toolbar', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    openPreviewDocument.mockRejectedValue(new Error('Invalid PDF structure'))
    mount(PdfPreviewDialog, { props: { open: true, pdfSource: 'data:application/pdf;base64,AA==' } })
    await flushPromises()
    expect(el('pdf-loading')!.textContent).toContain('Loading...')
    await click('pdf-zoom-in')
    expect(el('pdf-zoom')!.textContent).toBe('125%')
    expect(error).toHaveBeenCalledWith('Failed to load PDF:', expect.any(Error))
    error.mockRestore()
  })

  it('shows the loading text and loads nothing without a source', async () => {
    mount(PdfPreviewDialog, { props: { open: true, pdfSource: '' } })
    await flushPromises()
    expect(el('pdf-loading')).not.toBeNull()
    expect(openPreviewDocument).not.toHaveBeenCalled()
  })

  it('asks the parent to download and to close, staying open for the download', async () => {
    const { wrapper } = await showDialog()
    await click('pdf-download')
    expect(wrapper.emitted('download')).toHaveLength(1)
    expect(wrapper.emitted('update:open')).toBeUndefined()
    await click('pdf-close')
    expect(wrapper.emitted('update:open')).toEqual([[false]])
  })

  it('closes on Escape only while open, and stops listening when unmounted', async () => {
    const onClose = vi.fn()
    const { wrapper } = await showDialog(3, { 'onUpdate:open': onClose })
    const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    escape()
    expect(onClose).toHaveBeenCalledExactlyOnceWith(false)
    await wrapper.setProps({ open: false })
    escape()
    await wrapper.setProps({ open: true })
    wrapper.unmount()
    escape()
    expect(onClose).toHaveBeenCalledOnce()
  })

  it('returns to page 1 at 100 % on reopening', async () => {
    const { wrapper } = await showDialog(3)
    await click('pdf-next')
    await click('pdf-zoom-out')
    await wrapper.setProps({ open: false })
    await wrapper.setProps({ open: true })
    await flushPromises()
    expect(el('pdf-page')!.textContent).toBe('1 / 3')
    expect(el('pdf-zoom')!.textContent).toBe('100%')
  })
})
