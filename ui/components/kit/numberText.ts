// The text of a number field. The field keeps what the user typed ("2," on the
// way to "2,5", "29,90", even "abc") for as long as the owner's value reads as
// the same number; only a value that differs (a product picked, a form reset,
// another language) writes the field anew. Owners get the typed text and
// convert it themselves with `readNumber`.
import { computed, ref, watch, type Ref } from 'vue'
import { numberFieldText, readNumber, sameFieldNumber } from '../../utils/numberText'

export type NumberModel = number | string | null | undefined

export function useNumberText(model: () => NumberModel, locale: Ref<string>) {
  const shown = (value: NumberModel) =>
    typeof value === 'number' ? numberFieldText(value, locale.value) : (value ?? '')
  const reading = (value: NumberModel) =>
    typeof value === 'number' ? value : readNumber(value ?? '', locale.value, 0)

  const text = ref(shown(model()))

  watch(model, (value) => {
    if (!sameFieldNumber(reading(text.value), reading(value))) text.value = shown(value)
  })
  // A stored number is shown in the new language's form; typed text stays as typed.
  watch(locale, () => {
    const value = model()
    if (typeof value === 'number') text.value = shown(value)
  })

  /** Whether the field holds text that is not one readable number (blank is readable). */
  const unreadable = computed(() => Number.isNaN(reading(text.value)))

  return { text, unreadable, reading: () => reading(text.value) }
}
