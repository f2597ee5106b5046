declare const __PRODUCT_NAME__: string;
declare const __PRODUCT_VERSION__: string;
declare const __BUILD_ID__: string;
