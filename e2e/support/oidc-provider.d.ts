// The provider package ships no type declarations; the tests use it through a few calls.
declare module 'oidc-provider';
