export const PRODUCT_NAME = 'Tessarine';
export const PRODUCT_URL = 'https://tessarine.example.com';
export const LIBRARY_NAME = 'Ostrelle';
export const LIBRARY_URL = 'https://ostrelle.example.com';
/** Where Google sends the browser back after signing in. */
export const GOOGLE_REDIRECT_PATH = '/oauth2/redirect/google';
