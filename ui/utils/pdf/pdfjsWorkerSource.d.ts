// The pdf.js worker's code as text, served by the pdfjs-without-eval plug-in.
declare module 'virtual:pdfjs-worker-source' {
  const source: string
  export default source
}
