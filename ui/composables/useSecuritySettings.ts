// The settings' three unlock-method flows: Windows Hello on (after verifying
// the password) and off, the password method on, and the password change, each
// behind its dialog. The vault work is useAuth's; outcomes go to the
// notification bus. One action runs at a time.
import { computed, onMounted, reactive, ref } from 'vue'
import { useI18n } from 'vue-i18n'
import { useAuth, type AuthResult } from './useAuth'
import { useNotification } from './useNotification'
import { isPasswordAcceptable } from '../utils/passwordRules'

export type SecurityDialog = 'biometric' | 'password' | 'change'

export function useSecuritySettings() {
  const { t } = useI18n()
  const auth = useAuth()
  const { biometryStatus, enabledAuthModes } = auth
  const notify = useNotification()

  const dialogs = reactive<Record<SecurityDialog, boolean>>({ biometric: false, password: false, change: false })
  const busy = ref(false)
  const fields = reactive({
    biometricPassword: '',
    newPassword: '',
    confirmNewPassword: '',
    changeCurrent: '',
    changeNew: '',
    changeConfirm: '',
  })

  const methodName = computed(() => {
    const type = biometryStatus.value?.biometryType ?? 0
    return type !== 0 ? auth.getBiometryTypeName(type) : 'Biometric'
  })
  const methodIcon = computed(() => (biometryStatus.value?.biometryType === 3 ? 'ScanType24Regular' : 'Fingerprint24Regular'))
  const biometricAvailable = computed(() => biometryStatus.value?.isAvailable === true)
  const biometricEnabled = computed(() => enabledAuthModes.value.includes('biometric'))
  const passwordEnabled = computed(() => enabledAuthModes.value.includes('password'))
  const canDisableBiometric = computed(() => biometricEnabled.value && passwordEnabled.value)
  const enablePasswordValid = computed(() => isPasswordAcceptable(fields.newPassword, fields.confirmNewPassword))
  const changeValid = computed(
    () => fields.changeCurrent !== '' && isPasswordAcceptable(fields.changeNew, fields.changeConfirm),
  )

  onMounted(async () => {
    await auth.loadAuthSettings()
    await auth.checkBiometryAvailable()
  })

  function clearFields(): void {
    for (const key of Object.keys(fields) as (keyof typeof fields)[]) fields[key] = ''
  }

  function openDialog(name: SecurityDialog): void {
    clearFields()
    dialogs[name] = true
  }

  /** Runs one vault action behind the busy flag; a thrown failure becomes an error message. */
  async function run(action: () => Promise<void>): Promise<void> {
    if (busy.value) return
    busy.value = true
    try {
      await action()
    } catch (failure) {
      notify.error(typeof failure === 'string' ? failure : String(failure))
    } finally {
      busy.value = false
    }
  }

  function report(result: AuthResult, success: string, fallback: string, dialog?: SecurityDialog): void {
    if (result.success) {
      notify.success(success)
      if (dialog) dialogs[dialog] = false
      clearFields()
    } else {
      notify.error(result.error || fallback)
    }
  }

  function enableBiometric(): Promise<void> {
    return run(async () => {
      if (!fields.biometricPassword) return
      const result = await auth.enableAuthMode('biometric', fields.biometricPassword)
      report(result, t('settings.security.method_enabled', { method: methodName.value }), t('settings.security.enable_failed'), 'biometric')
    })
  }

  function disableBiometric(): Promise<void> {
    return run(async () => {
      const result = await auth.disableAuthMode('biometric')
      report(result, t('settings.security.method_disabled', { method: methodName.value }), t('settings.security.disable_failed'))
    })
  }

  function enablePassword(): Promise<void> {
    return run(async () => {
      if (!enablePasswordValid.value) return
      const result = await auth.enableAuthMode('password', fields.newPassword)
      report(
        result,
        t('settings.security.method_enabled', { method: t('settings.security.password') }),
        t('settings.security.enable_failed'),
        'password',
      )
    })
  }

  function changePassword(): Promise<void> {
    return run(async () => {
      if (!changeValid.value) return
      const result = await auth.changePassword(fields.changeCurrent, fields.changeNew)
      report(result, t('settings.security.password_changed'), t('settings.security.password_change_failed'), 'change')
    })
  }

  return {
    dialogs,
    busy,
    fields,
    methodName,
    methodIcon,
    biometricAvailable,
    biometricEnabled,
    passwordEnabled,
    canDisableBiometric,
    enablePasswordValid,
    changeValid,
    openDialog,
    enableBiometric,
    disableBiometric,
    enablePassword,
    changePassword,
  }
}
