// The one kind of fault the workbook reader reports: a message in Chinese
// that says what is wrong with the picked file, and the code that tells the
// restore screen to show it as it stands.
export const INVALID_EXCEL_BACKUP = 'INVALID_EXCEL_BACKUP'

export class ExcelBackupError extends Error {
  constructor(message) {
    super(message)
    this.name = 'ExcelBackupError'
    this.code = INVALID_EXCEL_BACKUP
  }
}

export function fail(message) {
  throw new ExcelBackupError(message)
}

// The file is not what it claims to be, or was cut short or changed on the way.
export const damaged = (what) => fail(`Excel 文件已损坏（${what}），请重新导出或选择其他备份文件`)
