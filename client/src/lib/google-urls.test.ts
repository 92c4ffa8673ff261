import { describe, expect, it } from 'vitest';
import { googleURLTransformer, rewriteGoogleAddress } from './google-urls';

const SHEET = '1AbC-_xyz0123456789';
const EXPORT = `https://docs.google.com/spreadsheets/d/${SHEET}/export?format=xlsx`;
const FILE = '0B7_fileId-123';
const DOWNLOAD = `https://www.googleapis.com/drive/v3/files/${FILE}?alt=media`;

describe('rewriteGoogleAddress', () => {
  const cases: { name: string; address: string; url: string; format?: string }[] = [
    // Google Sheets: a spreadsheet without an export format becomes its xlsx export.
    { name: 'sheet being edited', address: `https://docs.google.com/spreadsheets/d/${SHEET}/edit#gid=0`, url: EXPORT, format: 'excel' },
    { name: 'sheet shared for viewing', address: `https://docs.google.com/spreadsheets/d/${SHEET}/edit?usp=sharing`, url: EXPORT, format: 'excel' },
    { name: 'bare sheet address', address: `https://docs.google.com/spreadsheets/d/${SHEET}`, url: EXPORT, format: 'excel' },
    { name: 'sheet of a second account', address: `https://docs.google.com/spreadsheets/u/1/d/${SHEET}/edit`, url: EXPORT, format: 'excel' },
    { name: 'sheet over plain HTTP', address: `http://docs.google.com/spreadsheets/d/${SHEET}/edit`, url: EXPORT, format: 'excel' },
    { name: 'export without a format', address: `https://docs.google.com/spreadsheets/d/${SHEET}/export?gid=0`, url: EXPORT, format: 'excel' },
    // ... and one that names its format is left as it is.
    {
      name: 'csv export',
      address: `https://docs.google.com/spreadsheets/d/${SHEET}/export?format=csv&gid=7`,
      url: `https://docs.google.com/spreadsheets/d/${SHEET}/export?format=csv&gid=7`,
    },
    { name: 'xlsx export', address: EXPORT, url: EXPORT },
    {
      name: 'export by exportFormat',
      address: `https://docs.google.com/spreadsheets/d/${SHEET}/export?exportFormat=tsv`,
      url: `https://docs.google.com/spreadsheets/d/${SHEET}/export?exportFormat=tsv`,
    },
    {
      name: 'published csv',
      address: 'https://docs.google.com/spreadsheets/d/e/2PACX-1v/pub?output=csv',
      url: 'https://docs.google.com/spreadsheets/d/e/2PACX-1v/pub?output=csv',
    },
    {
      name: 'published page',
      address: 'https://docs.google.com/spreadsheets/d/e/2PACX-1v/pubhtml',
      url: 'https://docs.google.com/spreadsheets/d/e/2PACX-1v/pubhtml',
    },
    { name: 'a document, not a sheet', address: `https://docs.google.com/document/d/${SHEET}/edit`, url: `https://docs.google.com/document/d/${SHEET}/edit` },
    // Google Drive: a file's viewing address becomes the API's download of its content.
    { name: 'Drive file view', address: `https://drive.google.com/file/d/${FILE}/view?usp=sharing`, url: DOWNLOAD },
    { name: 'Drive file, bare', address: `https://drive.google.com/file/d/${FILE}`, url: DOWNLOAD },
    { name: 'Drive file of a second account', address: `https://drive.google.com/file/u/2/d/${FILE}/view`, url: DOWNLOAD },
    { name: 'Drive open link', address: `https://drive.google.com/open?id=${FILE}`, url: DOWNLOAD },
    { name: 'Drive folder', address: 'https://drive.google.com/drive/folders/abc', url: 'https://drive.google.com/drive/folders/abc' },
    { name: 'Drive open link with a strange id', address: 'https://drive.google.com/open?id=a/../b', url: 'https://drive.google.com/open?id=a/../b' },
    // Everything else stays.
    { name: 'API download already', address: DOWNLOAD, url: DOWNLOAD },
    { name: 'other host', address: 'https://example.com/data.csv', url: 'https://example.com/data.csv' },
    {
      name: 'look-alike host',
      address: `https://docs.google.com.example.com/spreadsheets/d/${SHEET}/edit`,
      url: `https://docs.google.com.example.com/spreadsheets/d/${SHEET}/edit`,
    },
    { name: 'relative address', address: '/data/sales.csv', url: '/data/sales.csv' },
    { name: 'not an address', address: 'sales.xlsx', url: 'sales.xlsx' },
    { name: 'data address', address: 'data:text/csv,a,b', url: 'data:text/csv,a,b' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const result = rewriteGoogleAddress(c.address);
      expect(result.url).toBe(c.url);
      expect(result.format).toBe(c.format);
    });
  }
});

describe('googleURLTransformer', () => {
  it('sets the options format to "excel" for a spreadsheet only', () => {
    const sheet: Record<string, unknown> = { format: 'csv', header: true };
    expect(googleURLTransformer(`https://docs.google.com/spreadsheets/d/${SHEET}/edit`, sheet)).toBe(EXPORT);
    expect(sheet).toEqual({ format: 'excel', header: true });

    const drive: Record<string, unknown> = { format: 'csv' };
    expect(googleURLTransformer(`https://drive.google.com/file/d/${FILE}/view`, drive)).toBe(DOWNLOAD);
    expect(drive).toEqual({ format: 'csv' });

    const other: Record<string, unknown> = {};
    expect(googleURLTransformer('https://example.com/a.csv', other)).toBe('https://example.com/a.csv');
    expect(other).toEqual({});
  });

  it('works without options', () => {
    expect(googleURLTransformer(`https://docs.google.com/spreadsheets/d/${SHEET}`)).toBe(EXPORT);
  });
});
